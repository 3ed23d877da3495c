/*
 * Stores an account in two layers. The clear record holds the account type, the SID hash, the
 * encrypted section with its IV and a nested credentials record; InsensitiveSerialize and
 * InsensitiveDeserialize write and read it inside a child context of the holder. The sensitive
 * path builds the section as a second child item list, saves it into the holder's secure scratch
 * buffer, encrypts it into the clear record and hashes the SID beside it. Loading decrypts into
 * that buffer and takes the items back one by one. The account section is always handled before
 * the credential list.
 */
#include "auth/core/serializer/v50/account_serializer.h"

#include <utility>

#include "auth/core/common/security_helper.h"
#include "auth/core/common/text_bytes.h"
#include "auth/core/serializer/context/record_helpers.h"
#include "auth/core/serializer/v50/byte_fields.h"
#include "auth/core/serializer/v50/account_attributes_serializer.h"
#include "auth/core/serializer/v50/account_policy_serializer.h"
#include "auth/core/serializer/v50/record_fields.h"
#include "auth/core/serializer/v50/sensitive_section.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {

// Each value indexes Names in the header, so the enum must list the names in exactly that order:
// kCredentials is 0 and kSid is 10.
enum NameIndex {
  kCredentials,
  kEncryptedSensitiveDataIv,
  kEncryptedSensitiveData,
  kHashedUserId,
  kAccountType,
  kLastUpdateTime,
  kCustomData,
  kAttributes,
  kPolicies,
  kLoginName,
  kSid,
};
ByteView NameAt(NameIndex index) noexcept { return ItemName(AccountSerializer::Names[index]); }

using ulo::trace_level::kPrint;
using Helper = SerializableItemHelper;
using WriteRecord = AccountSerializer::WriteHolder::RecordContext;
using ReadRecord = AccountSerializer::ReadHolder::RecordContext;

// Bit 0 of the options turns on skipping of empty custom data: options 3 skips and options 2 does
// not.
bool SkipsEmpty(const BasicContext& basic) noexcept { return (basic.options & 1u) != 0; }

// Appends the account type first, then hashed-user-id, encrypted-sensitive-data and
// encrypted-sensitive-data-iv. The first failure stops the rest.
ulo::ResultCode InsensitiveSerializeAccountData(WriteRecord& record, const insensitive::Account& account) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveSerializeAccountData");
  ULO_RETURN_IF_FAILED(fn, AppendInteger(NameAt(kAccountType), account.accountType, record.items))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, AppendByteFields(record.items,
                                            {{NameAt(kHashedUserId), account.hashedUserId},
                                             {NameAt(kEncryptedSensitiveData), account.encryptedSensitiveData},
                                             {NameAt(kEncryptedSensitiveDataIv), account.encryptedSensitiveDataIv}}))
      << "failed to add item";
  return ulo::result::kNoError;
}

// Takes each item out by name. A failure partway leaves the fields read before it already set in
// record.
ulo::ResultCode InsensitiveDeserializeAccountData(ReadRecord& record, insensitive::Account& account) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveDeserializeAccountData");
  ULO_RETURN_IF_FAILED(fn, TakeInteger(NameAt(kAccountType), record.items, account.accountType))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeByteFields(record.items,
                                          {{NameAt(kHashedUserId), account.hashedUserId},
                                           {NameAt(kEncryptedSensitiveData), account.encryptedSensitiveData},
                                           {NameAt(kEncryptedSensitiveDataIv), account.encryptedSensitiveDataIv}}))
      << "Failed to handle item";
  return ulo::result::kNoError;
}

// With skipping on and no custom data, nothing is appended and kFalse marks the skip. Otherwise
// the bytes are appended even when empty.
ulo::ResultCode InsensitiveSerializeAccountCustomData(const ByteVector& customData, WriteRecord& record) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveSerializeAccountCustomData");
  if (SkipsEmpty(record.basic) && customData.empty()) {
    fn.ResultNote(ulo::result::kFalse, ulo::trace_level::kInfo) << "Skipped empty data serialization";
    return ulo::result::kFalse;
  }
  return Helper::ConvertAndAppend(NameAt(kCustomData), record.items, customData);
}

// Skips only when the option bit is set and the item is absent, which leaves customData untouched.
// With the bit clear, an absent item is left to GetByNameAndRemove to report.
ulo::ResultCode InsensitiveDeserializeAccountCustomData(ReadRecord& record, ByteVector& customData) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveDeserializeAccountCustomData");
  if (SkipsEmpty(record.basic) && !Helper::Contains(NameAt(kCustomData), record.items)) {
    fn.ResultNote(ulo::result::kFalse, ulo::trace_level::kInfo) << "Skipped empty data serialization";
    return ulo::result::kFalse;
  }
  return Helper::GetByNameAndRemove(NameAt(kCustomData), record.items, customData);
}

// Builds a fresh holder on the caller's basic context and fills its child with sid, login-name,
// policies, attributes (left out when empty), custom data and last-update-time. It then saves and
// encrypts them into record. The SID hash and account type are written to record only after
// encryption succeeds.
ulo::ResultCode SensitiveSerializeAccountData(SensitiveSerializationContext& context, const sensitive::Account& account,
                                              insensitive::Account& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::`anonymous-namespace'::SensitiveSerializeAccountData",
                           {}, kPrint);
  auto holder = context::MakeUnique<AccountSerializer::WriteHolder>(context.basic);
  ULO_FAIL_IF(op, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(op, holder->CreateChildContext()) << "Failed to create child context";
  auto& section = *holder->child;
  // The plain SID goes only into the encrypted section; the clear record keeps just its hash.
  ULO_RETURN_IF_FAILED(op, Helper::ConvertAndAppend(NameAt(kSid), section.items, account.sid)) << "Failed to add item";
  ByteVector& login = holder->converters.scratch;
  ULO_RETURN_IF_FAILED(op, Str16ToBin(account.loginName, login)) << "Failed to covert login name";
  ULO_RETURN_IF_FAILED(op, Helper::ConvertAndAppend(NameAt(kLoginName), section.items, std::move(login)))
      << "Failed to add item";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeStepchild<AccountPolicySerializer>(NameAt(kPolicies), account.policies,
                                                                                  section))
      << "Failed to serialize policy";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeStepchildIfNotEmpty<AccountAttributesSerializer>(
                               NameAt(kAttributes), account.attributes, section))
      << "Failed to serialize attributes";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeAccountCustomData(account.customData, section))
      << "Failed to serialize custom data";
  ULO_RETURN_IF_FAILED(op, Helper::ConvertAndAppend(NameAt(kLastUpdateTime), section.items,
                                                    convert::bin::DateTimeLong(account.lastUpdateTime)))
      << "Failed to add item";
  // The serialized section lands in secureScratch, which is the plaintext handed to the encryption
  // step below.
  ULO_RETURN_IF_FAILED(op, holder->SaveChildContext(holder->converters.secureScratch)) << "Failed to save items";
  if (const ulo::ResultCode rc = impl::EncryptSerializedSensitiveData(
          op, impl::kAccountSection, context.random, context.serviceDataKey,
          holder->converters.secureScratch, {record.encryptedSensitiveData, record.encryptedSensitiveDataIv});
      ulo::Failed(rc))
    return op.Return(rc);
  // If hashing fails, record already holds the new ciphertext and IV while hashedUserId and
  // accountType keep their old values.
  ULO_RETURN_IF_FAILED(op, SecurityHelper::UserIdHasher(account.sid, record.hashedUserId)) << "Failed to hash user id";
  record.accountType = account.accountType;
  return op.Return(ulo::result::kNoError);
}

// Reverses SensitiveSerializeAccountData: it decrypts record's section, loads it as the holder's
// child and takes each item out in the same order. The account type comes from the clear record,
// since the section does not carry it.
ulo::ResultCode SensitiveDeserializeAccountData(SensitiveDeserializationContext& context,
                                                const insensitive::Account& record,
                                                sensitive::Account& account) noexcept {
  ulo::trace::Operation op(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::SensitiveDeserializeAccountData", {}, kPrint);
  auto holder = context::MakeUnique<AccountSerializer::ReadHolder>(context.basic);
  ULO_FAIL_IF(op, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to create context";
  // Declared before decryption so its destructor runs on every return below, including the early
  // failures.
  const impl::SectionItemsWipe<AccountSerializer::ReadHolder> wipe(*holder);
  ULO_RETURN_IF_FAILED(op, impl::kAccountSection.decrypt(context.serviceDataKey, record.encryptedSensitiveDataIv,
                                                         record.encryptedSensitiveData,
                                                         holder->converters.secureScratch))
      << "Failed to decrypt sensitive data";
  ULO_RETURN_IF_FAILED(op, holder->LoadChildContext(holder->converters.secureScratch)) << "Failed to load child context";
  auto& section = *holder->child;
  ULO_RETURN_IF_FAILED(op, Helper::GetByNameAndRemove(NameAt(kSid), section.items, account.sid))
      << "Failed to handle item";
  ByteVector& login = holder->converters.scratch;
  ULO_RETURN_IF_FAILED(op, Helper::GetByNameAndRemove(NameAt(kLoginName), section.items, login))
      << "Failed to handle item";
  const ulo::ResultCode converted = BinToStr16(login, account.loginName);
  // The raw login bytes are wiped before the conversion result is checked, so they are cleared
  // whether or not conversion succeeded.
  fde::crypto::WipeAndFree(login);
  ULO_RETURN_IF_FAILED(op, converted) << "Failed to convert login";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeStepchild<AccountPolicySerializer>(NameAt(kPolicies), section,
                                                                                    account.policies))
      << "Failed to load policy";
  // The IfExist variant pairs with the IfNotEmpty write, which may leave the attributes item out.
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeStepchildIfExist<AccountAttributesSerializer>(
                               NameAt(kAttributes), section, account.attributes))
      << "Failed to load attributes";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeAccountCustomData(section, account.customData))
      << "Failed to load custom data";
  // Read through a converter seeded with the current value. The field is assigned from it only
  // after the item was taken.
  convert::val::DateTimeLong lastUpdate(account.lastUpdateTime);
  ULO_RETURN_IF_FAILED(op, Helper::GetByNameAndRemove(NameAt(kLastUpdateTime), section.items, lastUpdate))
      << "Failed to handle item";
  account.lastUpdateTime = lastUpdate.value();
  // Runs after every known item has been removed, so only items this code does not read remain to
  // be checked.
  ULO_RETURN_IF_FAILED(op, section.CheckUnknownItems()) << "Failed to check unknown items";
  account.accountType = record.accountType;
  return op.Return(ulo::result::kNoError);
}

}  // namespace

// Writes the clear record into a child context in three steps: the account fields, then the
// credentials as a nested child under credentials, then the child is saved into the holder.
ulo::ResultCode AccountSerializer::InsensitiveSerialize(const insensitive::Account& record,
                                                        WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::AccountSerializer::InsensitiveSerialize", {}, kPrint);
  ULO_RETURN_IF_FAILED(op, holder.CreateChildContext()) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeAccountData(*holder.child, record)) << "Failed to save account data";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeChild<CredentialSerializer>(NameAt(kCredentials), record.credentials,
                                                                           *holder.child))
      << "Failed to save credentials";
  ULO_RETURN_IF_FAILED(op, holder.SaveChildContext()) << "Failed to save items";
  return op.Return(ulo::result::kNoError);
}

// Loads the child from holder.data, takes the account fields and then the credentials, and
// destroys the child, which also checks for unknown items.
ulo::ResultCode AccountSerializer::InsensitiveDeserialize(ReadHolder& holder, insensitive::Account& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::AccountSerializer::InsensitiveDeserialize", {}, kPrint);
  ULO_RETURN_IF_FAILED(op, holder.LoadChildContext(holder.data)) << "Failed to prepare child context context";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeAccountData(*holder.child, record)) << "Failed to load account data";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeChild<CredentialSerializer>(NameAt(kCredentials), *holder.child,
                                                                             record.credentials))
      << "Failed to load credentials";
  ULO_RETURN_IF_FAILED(op, holder.DestroyChildContext()) << "Failed to check unknown items and destroy child context";
  return op.Return(ulo::result::kNoError);
}

// The account section is written before any credential, so a failure in the credential list leaves
// record with the new section but without new credentials.
ulo::ResultCode AccountSerializer::SensitiveSerialize(SensitiveSerializationContext& context,
                                                      const sensitive::Account& account,
                                                      insensitive::Account& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::AccountSerializer::SensitiveSerialize", {}, kPrint);
  ULO_RETURN_IF_FAILED(op, SensitiveSerializeAccountData(context, account, record)) << "Failed to save account data";
  ULO_RETURN_IF_FAILED(op, SensitiveSerializeList<CredentialSerializer>(context, account.authenticationItems,
                                                                        record.credentials))
      << "Failed to save credentials";
  return op.Return(ulo::result::kNoError);
}

// Loads the account section first; a failure there stops before any credential is decrypted.
ulo::ResultCode AccountSerializer::SensitiveDeserialize(SensitiveDeserializationContext& context,
                                                        const insensitive::Account& record,
                                                        sensitive::Account& account) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::AccountSerializer::SensitiveDeserialize", {}, kPrint);
  ULO_RETURN_IF_FAILED(op, SensitiveDeserializeAccountData(context, record, account)) << "Failed to load account data";
  ULO_RETURN_IF_FAILED(op, SensitiveDeserializeList<CredentialSerializer>(context, record.credentials,
                                                                          account.authenticationItems));
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
