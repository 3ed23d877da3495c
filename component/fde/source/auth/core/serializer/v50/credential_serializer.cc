/*
 * Stores a credential in two layers, as the account serializer does. The clear record carries the
 * credential type, the hash of the credential id, the encrypted section with its IV and a nested
 * list of encrypted keys. The sensitive path puts the credential id and its policy into a section,
 * saves it into the holder's secure scratch buffer, encrypts it into the clear record and hashes
 * the id. Loading decrypts the section and takes both items back. Each credential's own section is
 * handled before its encrypted keys.
 */
#include "auth/core/serializer/v50/credential_serializer.h"

#include <utility>

#include "auth/core/common/security_helper.h"
#include "auth/core/serializer/context/record_helpers.h"
#include "auth/core/serializer/v50/byte_fields.h"
#include "auth/core/serializer/v50/credential_policy_serializer.h"
#include "auth/core/serializer/v50/record_fields.h"
#include "auth/core/serializer/v50/sensitive_section.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {

// Each value indexes CredentialSerializer::Names, so the enum must follow that order:
// kCredentialId is 0 and kEncryptedKeys is 6.
enum NameIndex {
  kCredentialId,
  kCredentialPolicy,
  kCredentialType,
  kHashedCredentialId,
  kEncryptedSensitiveData,
  kEncryptedSensitiveDataIv,
  kEncryptedKeys,
};
ByteView NameAt(NameIndex index) noexcept { return ItemName(CredentialSerializer::Names[index]); }

using ulo::trace_level::kPrint;
using Helper = SerializableItemHelper;

// Appends the type first, then the hashed id, the ciphertext and its IV. The first failure stops
// the rest.
ulo::ResultCode InsensitiveSerializeCredentialData(const insensitive::Credential& record, ItemList& items) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveSerializeCredentialData");
  ULO_RETURN_IF_FAILED(fn, AppendInteger(NameAt(kCredentialType), record.credentialType, items))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, AppendByteFields(items, {{NameAt(kHashedCredentialId), record.hashedCredentialId},
                                                    {NameAt(kEncryptedSensitiveData), record.encryptedSensitiveData},
                                                    {NameAt(kEncryptedSensitiveDataIv), record.encryptedSensitiveDataIv}}))
      << "failed to add item";
  return ulo::result::kNoError;
}

// Takes each item out by name in the same order. A failure partway leaves the earlier fields of
// record already set.
ulo::ResultCode InsensitiveDeserializeCredentialData(ItemList& items, insensitive::Credential& record) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveDeserializeCredentialData");
  ULO_RETURN_IF_FAILED(fn, TakeInteger(NameAt(kCredentialType), items, record.credentialType))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeByteFields(items, {{NameAt(kHashedCredentialId), record.hashedCredentialId},
                                                  {NameAt(kEncryptedSensitiveData), record.encryptedSensitiveData},
                                                  {NameAt(kEncryptedSensitiveDataIv), record.encryptedSensitiveDataIv}}))
      << "Failed to handle item";
  return ulo::result::kNoError;
}

// Builds a fresh holder on the caller's basic context and fills its child with the credential id
// and the nested policy. It saves and encrypts the child into record's ciphertext and IV, and only
// then writes the id hash and the type.
ulo::ResultCode SensitiveSerializeCredentialData(SensitiveSerializationContext& context,
                                                 const sensitive::Credential& credential,
                                                 insensitive::Credential& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::`anonymous-namespace'::SensitiveSerializeCredentialData",
                           {}, kPrint);
  auto holder = context::MakeUnique<CredentialSerializer::WriteHolder>(context.basic);
  ULO_FAIL_IF(op, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to create context";
  ULO_RETURN_IF_FAILED(op, holder->CreateChildContext()) << "Failed to create child context";
  auto& section = *holder->child;
  // The plain credential id goes only into the encrypted section; the clear record keeps just its
  // hash.
  ULO_RETURN_IF_FAILED(op, Helper::ConvertAndAppend(NameAt(kCredentialId), section.items, credential.credentialId))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeStepchild<CredentialPolicySerializer>(
                               NameAt(kCredentialPolicy), credential.credentialPolicy, section))
      << "Failed to serialize policy";
  // The section's bytes land in secureScratch, the plaintext passed to encryption.
  ULO_RETURN_IF_FAILED(op, holder->SaveChildContext(holder->converters.secureScratch)) << "Failed to save items";
  if (const ulo::ResultCode rc = impl::EncryptSerializedSensitiveData(
          op, impl::kCredentialSection, context.random, context.serviceDataKey,
          holder->converters.secureScratch, {record.encryptedSensitiveData, record.encryptedSensitiveDataIv});
      ulo::Failed(rc))
    return op.Return(rc);
  // If hashing fails, record already holds the new ciphertext and IV but keeps its old hash and
  // type.
  ULO_RETURN_IF_FAILED(op, SecurityHelper::CredentialIdHasher(credential.credentialId, record.hashedCredentialId))
      << "Failed to hash credential id";
  record.credentialType = credential.credentialType;
  return op.Return(ulo::result::kNoError);
}

// Reverses SensitiveSerializeCredentialData: it decrypts into secureScratch, loads that as the
// child and takes the id and the policy. It then copies the type from the clear record, since the
// section does not carry it.
ulo::ResultCode SensitiveDeserializeCredentialData(SensitiveDeserializationContext& context,
                                                   const insensitive::Credential& record,
                                                   sensitive::Credential& credential) noexcept {
  ulo::trace::Operation op(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::SensitiveDeserializeCredentialData", {}, kPrint);
  auto holder = context::MakeUnique<CredentialSerializer::ReadHolder>(context.basic);
  ULO_FAIL_IF(op, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to create context";
  // Declared before decryption so its destructor runs on every return below.
  const impl::SectionItemsWipe<CredentialSerializer::ReadHolder> wipe(*holder);
  ULO_RETURN_IF_FAILED(op, impl::kCredentialSection.decrypt(context.serviceDataKey, record.encryptedSensitiveDataIv,
                                                            record.encryptedSensitiveData,
                                                            holder->converters.secureScratch))
      << "Failed to decrypt sensitive data";
  ULO_RETURN_IF_FAILED(op, holder->LoadChildContext(holder->converters.secureScratch)) << "Failed to load child context";
  auto& section = *holder->child;
  ULO_RETURN_IF_FAILED(op, Helper::GetByNameAndRemove(NameAt(kCredentialId), section.items, credential.credentialId))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeStepchild<CredentialPolicySerializer>(
                               NameAt(kCredentialPolicy), section, credential.credentialPolicy))
      << "Failed to serialize policy";
  // Every known item has been removed by now, so only items this code does not read are left to
  // check.
  ULO_RETURN_IF_FAILED(op, section.CheckUnknownItems()) << "Failed to check unknown items";
  credential.credentialType = record.credentialType;
  return op.Return(ulo::result::kNoError);
}

}  // namespace

// Writes the clear record into a child context in three steps: the credential fields, then the
// encrypted keys as a nested child, then the child is saved into the holder.
ulo::ResultCode CredentialSerializer::InsensitiveSerialize(const insensitive::Credential& record,
                                                           WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::CredentialSerializer::InsensitiveSerialize", {}, kPrint);
  ULO_RETURN_IF_FAILED(op, holder.CreateChildContext()) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeCredentialData(record, holder.child->items));
  // The encrypted keys are stored as a child list under their own name, after the credential
  // fields.
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeChild<EncryptedKeySerializer>(NameAt(kEncryptedKeys),
                                                                             record.encryptedKeys, *holder.child));
  ULO_RETURN_IF_FAILED(op, holder.SaveChildContext()) << "Failed to save items";
  return op.Return(ulo::result::kNoError);
}

// Loads the child from holder.data, takes the credential fields and the encrypted keys, and
// destroys the child, which also checks for unknown items.
ulo::ResultCode CredentialSerializer::InsensitiveDeserialize(ReadHolder& holder,
                                                             insensitive::Credential& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::CredentialSerializer::InsensitiveDeserialize", {},
                           kPrint);
  ULO_RETURN_IF_FAILED(op, holder.LoadChildContext(holder.data)) << "Failed to prepare child context context";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeCredentialData(holder.child->items, record))
      << "Failed to load credential data";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeChild<EncryptedKeySerializer>(NameAt(kEncryptedKeys), *holder.child,
                                                                               record.encryptedKeys))
      << "Failed to load encrypted keys";
  ULO_RETURN_IF_FAILED(op, holder.DestroyChildContext()) << "Failed to check unknown items and destroy child context";
  return op.Return(ulo::result::kNoError);
}

// The credential's own section is written into record before its keys, so a failing key leaves the
// new section in record.
ulo::ResultCode CredentialSerializer::SensitiveSerialize(SensitiveSerializationContext& context,
                                                         const sensitive::Credential& credential,
                                                         insensitive::Credential& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::CredentialSerializer::SensitiveSerialize", {}, kPrint);
  ULO_RETURN_IF_FAILED(op, SensitiveSerializeCredentialData(context, credential, record))
      << "Failed to save credential data";
  ULO_RETURN_IF_FAILED(op, SensitiveSerializeList<EncryptedKeySerializer>(context, credential.encryptedKeys,
                                                                          record.encryptedKeys))
      << "Failed to save encrypted keys";
  return op.Return(ulo::result::kNoError);
}

// A credential whose section fails to decrypt or load stops before any of its keys is read.
ulo::ResultCode CredentialSerializer::SensitiveDeserialize(SensitiveDeserializationContext& context,
                                                           const insensitive::Credential& record,
                                                           sensitive::Credential& credential) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::CredentialSerializer::SensitiveDeserialize", {},
                           kPrint);
  ULO_RETURN_IF_FAILED(op, SensitiveDeserializeCredentialData(context, record, credential))
      << "Failed to load credential data";
  ULO_RETURN_IF_FAILED(op, SensitiveDeserializeList<EncryptedKeySerializer>(context, record.encryptedKeys,
                                                                            credential.encryptedKeys))
      << "Failed to load encrypted keys";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
