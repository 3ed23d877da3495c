/*
 * Gives the decrypted sensitive data a list of plain keys that sits beside the stored records and
 * is shared by reference with the caller. Reads fill each credential key, and each mandate's
 * intermediate key, with plain material looked up in that list by key id. Writes first add the
 * plain keys of what they store to the list, then pass the record to WritableSensitiveData. Both
 * classes only borrow the key list and the controller, so a worker can be built cheaply for each
 * call. SetMasterKey chains the two sides: it reads everything out in plain form, replaces the
 * master key, then writes every account and mandate back, restoring the former master key and
 * accounts on failure.
 */
#include "auth/facade/data/extended_sensitive_worker.h"

#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/facade/types/converters.h"

namespace fde::auth::facade::impl {

namespace {


// Two metadata entries match only when both times and both byte fields are equal; AddKeyOnce uses
// this as the last part of its full-equality test.
bool SameMetadata(const key_metadata_t& a, const key_metadata_t& b) noexcept {
  return a.activatedTime == b.activatedTime && a.deactivatedTime == b.deactivatedTime &&
         core::BytesEqual(a.redepositionData, b.redepositionData) && core::BytesEqual(a.customData, b.customData);
}

// The key an encrypted key's plain form gives: its id, plain material and metadata.
ulo::ResultCode AddPlainKey(const ulo::trace::Function& fn, const EncryptedKey& encrypted, List<Key>& keys,
                            const char* addFailure) noexcept {
  // The key takes the encrypted entry's id with its plain material, not its encrypted bytes, so
  // the list can later hand that material out by id; addFailure is only the trace text for a
  // failed append.
  Key key;
  ULO_RETURN_IF_FAILED(fn, key.Set(encrypted.encryptedKeyId, encrypted.unencryptedKeyMaterial,
                                   encrypted.encryptedKeyMetadata))
      << "Failed to set key";
  ULO_RETURN_IF_FAILED(fn, local::AddKeyOnce(key, keys)) << addFailure;
  return ulo::result::kNoError;
}

}  // namespace

namespace local {

// A linear scan that returns the first match. AddKeyOnce can leave several entries with one id, so
// for {A, M1} appended before {A, M2} this returns M1.
const Key* FindKey(const List<Key>& keys, const ByteVector& id) noexcept {
  for (const Key& key : keys) {
    if (core::BytesEqual(key.id, id)) return &key;
  }
  return nullptr;
}

// Only an exact duplicate is dropped: the same id with other material or metadata still appends a
// second entry. The key is deep-copied before the append, so a failed copy leaves the list as it
// was.
ulo::ResultCode AddKeyOnce(const Key& key, List<Key>& keys) noexcept {
  for (const Key& listed : keys) {
    if (core::BytesEqual(listed.id, key.id) && core::BytesEqual(listed.material, key.material) &&
        SameMetadata(listed.metadata, key.metadata)) {
      return ulo::result::kNoError;
    }
  }
  Key copy;
  if (const ulo::ResultCode rc = copy.assign_copy(key); ulo::Failed(rc)) return rc;
  return keys.append(std::move(copy));
}

// Stops at the first failing key; keys appended before it stay in the list.
ulo::ResultCode AddKeys(const Account& account, List<Key>& keys, bool strict) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::local::AddKeys");
  for (const Credential& credential : account.credentials) {
    for (const EncryptedCredentialKey& key : credential.encryptedCredentialKeys) {
      // With strict, empty plain material fails the whole call with kInvalidArgument; otherwise
      // the key is noted in the trace and passed over, and the caller still stores the account.
      if (key.unencryptedKeyMaterial.empty()) {
        ULO_FAIL_IF(fn, strict, ulo::result::kInvalidArgument) << "Invalid credential key material";
        fn.Note() << "Skipping empty key";
        continue;
      }
      if (const ulo::ResultCode rc = AddPlainKey(fn, key, keys, "Failed to add credential key"); ulo::Failed(rc))
        return rc;
    }
  }
  return ulo::result::kNoError;
}

}  // namespace local

// The underlying read yields the stored credential keys, still encrypted. Each one gets its plain
// material copied in from the key list by its encrypted key id. An id missing from the list fails
// the call with kNotFound and leaves the account partly filled.
ulo::ResultCode ExtendedReadonlySensitiveData::GetAccount(const ByteVector& userId, Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ExtendedReadonlySensitiveData::GetAccount");
  ULO_RETURN_IF_FAILED(fn, ReadonlySensitiveData(controller_).GetAccount(userId, account)) << "Failed to get account";
  for (Credential& credential : account.credentials) {
    for (EncryptedCredentialKey& key : credential.encryptedCredentialKeys) {
      const Key* plain = local::FindKey(keys_, key.encryptedKeyId);
      ULO_FAIL_IF(fn, plain == nullptr, ulo::result::kNotFound) << "Failed to find credential key";
      ULO_RETURN_IF_FAILED(fn, core::CopyBytes(plain->material, key.unencryptedKeyMaterial))
          << "Failed to copy credential key material";
    }
  }
  return ulo::result::kNoError;
}

// The result is built in a local list and moved out only at the end, so any failure leaves the
// caller's list untouched. Each id goes through GetAccount, so a single credential key absent from
// the key list fails the whole call.
ulo::ResultCode ExtendedReadonlySensitiveData::GetAccounts(List<Account>& accounts) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ExtendedReadonlySensitiveData::GetAccounts");
  List<ByteVector> ids;
  ULO_RETURN_IF_FAILED(fn, ReadonlySensitiveData(controller_).GetAccountIdentifiers(ids))
      << "Failed to get account identifiers";
  List<Account> collected;
  // Reserving is skipped for zero ids; an empty store gives an empty list.
  if (!ids.empty()) {
    ULO_RETURN_IF_FAILED(fn, collected.reserve(ids.size())) << "Failed to reserve list of accounts";
  }
  for (const ByteVector& id : ids) {
    Account account;
    ULO_RETURN_IF_FAILED(fn, GetAccount(id, account)) << "Failed to get account";
    ULO_RETURN_IF_FAILED(fn, collected.append(std::move(account))) << "Failed to add account to list";
  }
  accounts = std::move(collected);
  return ulo::result::kNoError;
}

ulo::ResultCode ExtendedReadonlySensitiveData::GetExternalKeysWithoutUnencryptedKeyMaterial(
    List<Mandate>& mandates) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::facade::impl::ExtendedReadonlySensitiveData::GetExternalKeysWithoutUnencryptedKeyMaterial");
  List<Mandate> read;
  ULO_RETURN_IF_FAILED(fn, ReadonlySensitiveData(controller_).GetExternalKeys(read)) << "Failed to get mandates";
  mandates = std::move(read);
  return ulo::result::kNoError;
}

// Reads as the plain variant does, then each mandate's intermediate key takes its material from
// the key list by id. The caller's list is replaced only when every mandate has found its key.
ulo::ResultCode ExtendedReadonlySensitiveData::GetExternalKeysWithUnencryptedKeyMaterial(
    List<Mandate>& mandates) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::facade::impl::ExtendedReadonlySensitiveData::GetExternalKeysWithUnencryptedKeyMaterial");
  List<Mandate> read;
  ULO_RETURN_IF_FAILED(fn, GetExternalKeysWithoutUnencryptedKeyMaterial(read)) << "Failed to get mandates";
  for (Mandate& mandate : read) {
    EncryptedKey& intermediate = mandate.encryptedIntermediateKey;
    const Key* plain = local::FindKey(keys_, intermediate.encryptedKeyId);
    ULO_FAIL_IF(fn, plain == nullptr, fde::auth::core::result::kIntermediateKeyNotFound) << "Failed to find intermediate key";
    ULO_RETURN_IF_FAILED(fn, core::CopyBytes(plain->material, intermediate.unencryptedKeyMaterial))
        << "Failed to copy intermediate key";
  }
  mandates = std::move(read);
  return ulo::result::kNoError;
}

// The credential keys enter the key list before the account is stored, so a read right afterwards
// can supply their material. If storing fails, the keys already added remain in the list.
ulo::ResultCode ExtendedWritableSensitiveData::AddAccount(const Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ExtendedWritableSensitiveData::AddAccount");
  ULO_RETURN_IF_FAILED(fn, local::AddKeys(account, keys_, true)) << "Failed to add credential keys";
  ULO_RETURN_IF_FAILED(fn, WritableSensitiveData(controller_).AddAccount(account)) << "Failed to add account";
  return ulo::result::kNoError;
}

// This path is lenient: credential keys sent without plain material are skipped, and any entry the
// list already holds for them stays as it is.
ulo::ResultCode ExtendedWritableSensitiveData::UpdateAccount(const Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ExtendedWritableSensitiveData::UpdateAccount");
  ULO_RETURN_IF_FAILED(fn, local::AddKeys(account, keys_, false)) << "Failed to add credential keys";
  ULO_RETURN_IF_FAILED(fn, WritableSensitiveData(controller_).UpdateAccount(account)) << "Failed to update account";
  return ulo::result::kNoError;
}

// Every mandate must carry its plain intermediate key, or the call fails before anything is
// written. The keys are added to the list before the mandates are stored.
ulo::ResultCode ExtendedWritableSensitiveData::SetExternalKeys(const List<Mandate>& mandates) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ExtendedWritableSensitiveData::SetExternalKeys");
  for (const Mandate& mandate : mandates) {
    ULO_FAIL_IF(fn, mandate.encryptedIntermediateKey.unencryptedKeyMaterial.empty(), ulo::result::kInvalidArgument)
        << "Invalid intermediate key";
    if (const ulo::ResultCode rc =
            AddPlainKey(fn, mandate.encryptedIntermediateKey, keys_, "Failed to add intermediate key");
        ulo::Failed(rc))
      return rc;
  }
  ULO_RETURN_IF_FAILED(fn, WritableSensitiveData(controller_).SetExternalKeys(mandates)) << "Failed to add account";
  return ulo::result::kNoError;
}

// The stored list is moved aside and emptied, then each account is added in turn; a failure puts
// the former list back. Credential keys added to the key list before that failure are not removed.
ulo::ResultCode ExtendedWritableSensitiveData::SetAccounts(const List<Account>& accounts) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ExtendedWritableSensitiveData::SetAccounts");
  List<core::sensitive::Account> former = std::move(controller_.device.accounts);
  controller_.device.accounts = List<core::sensitive::Account>();
  for (const Account& account : accounts) {
    if (const ulo::ResultCode rc = AddAccount(account); ulo::Failed(rc)) {
      controller_.device.accounts = std::move(former);
      return fn.Fail(rc) << "Failed to update";
    }
  }
  return ulo::result::kNoError;
}

// The reads must come first, because SetAccounts empties the stored account list before refilling
// it. The accounts and mandates are therefore taken out, with their plain key material, while the
// old state is still whole.
ulo::ResultCode ExtendedWritableSensitiveData::SetMasterKey(const MasterKey& key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ExtendedWritableSensitiveData::SetMasterKey");
  List<Account> accounts;
  ULO_RETURN_IF_FAILED(fn, GetAccounts(accounts)) << "Failed to get accounts";
  List<Mandate> mandates;
  ULO_RETURN_IF_FAILED(fn, GetExternalKeysWithUnencryptedKeyMaterial(mandates)) << "Failed to get mandates";
  core::MasterKey converted;
  // The new key is converted and checked before anything is changed, so an empty or invalid key
  // fails with the store untouched.
  ULO_RETURN_IF_FAILED(fn, ConvertFacadeKey(key, converted)) << "Failed to convert data master key";
  ULO_FAIL_IF(fn, converted.material.empty(), ulo::result::kInvalidArgument) << "Master Key is empty!";
  ULO_FAIL_IF(fn, !converted.IsValid(), ulo::result::kInvalidArgument) << "Invalid master key!";

  // Everything the rewrap replaces is kept until both lists are rebuilt, so a failure
  // leaves no blob whose credentials wrap a master key other than the stored one.
  core::sensitive::DevicePersistent& device = controller_.device;
  core::MasterKey formerKey;
  ULO_RETURN_IF_FAILED(fn, formerKey.assign_copy(device.keyStorage.masterKey)) << "Failed to set master key";
  List<core::sensitive::Account> formerAccounts;
  ULO_RETURN_IF_FAILED(fn, core::CopyField(device.accounts, formerAccounts)) << "Failed to set master key";
  ULO_RETURN_IF_FAILED(fn, device.keyStorage.masterKey.Set(converted.id, converted.material, converted.metadata))
      << "Failed to set master key";
  // Both copies are taken before the master key is set, so rolling back only moves them back into
  // place.
  const auto rollBack = [&]() noexcept {
    device.keyStorage.masterKey = std::move(formerKey);
    device.accounts = std::move(formerAccounts);
  };
  if (const ulo::ResultCode rc = SetAccounts(accounts); ulo::Failed(rc)) {
    rollBack();
    return fn.Fail(rc) << "Failed to set accounts";
  }
  // Runs after SetAccounts, so the mandates read before the change are stored again next to the
  // rebuilt accounts.
  if (const ulo::ResultCode rc = SetExternalKeys(mandates); ulo::Failed(rc)) {
    rollBack();
    return fn.Fail(rc) << "Failed to set external keys";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::impl
