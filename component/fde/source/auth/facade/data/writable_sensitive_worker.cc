/*
 * Applies writes to the device record held by a sensitive data controller: accounts, policy,
 * external keys, the data encryption key and plain byte fields. An account write is converted from
 * the facade form to core, then to sensitive form with the master key from the key storage, then
 * checked by CheckConditions against the stored accounts; only a value that passes all three steps
 * is stored, so a refused account write leaves controller_ unchanged. Accounts are matched by sid,
 * and the helpers in the anonymous namespace count, search and remove by sid, credential id and
 * key id. Each method is noexcept, traces under its own name and returns a result code.
 */
#include "auth/facade/data/writable_sensitive_worker.h"

#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/core/converter/sensitive_converter.h"
#include "auth/facade/local/make_trace_bytes.h"
#include "auth/facade/types/converters.h"

namespace fde::auth::facade::impl {

namespace {

using core::sensitive::Account;


// Skips every account that carries the given sid, so a candidate is never compared with its own
// stored record; returns true at the first other account that match accepts, and false for an
// empty list.
template <class Match>
bool AnyOtherAccount(const List<Account>& accounts, const ByteVector& sid, Match&& match) noexcept {
  for (const Account& account : accounts) {
    if (!core::BytesEqual(account.sid, sid) && match(account)) return true;
  }
  return false;
}

// Compares the id with the credential id of each credential of the account.
bool UsesCredentialId(const Account& account, const ByteVector& id) noexcept {
  for (const core::sensitive::Credential& credential : account.authenticationItems) {
    if (core::BytesEqual(credential.credentialId, id)) return true;
  }
  return false;
}

// Compares the id with the encryptedKeyId of every key in every credential, not with keyId.
bool UsesKeyId(const Account& account, const ByteVector& id) noexcept {
  for (const core::sensitive::Credential& credential : account.authenticationItems) {
    for (const core::sensitive::EncryptedKey& key : credential.encryptedKeys) {
      if (core::BytesEqual(key.encryptedKeyId, id)) return true;
    }
  }
  return false;
}

// Counts every match instead of stopping at the first, so callers can tell a missing sid (0), a
// unique one (1) and a duplicated one (more than 1).
std::size_t CountWithSid(const List<Account>& accounts, const ByteVector& sid) noexcept {
  std::size_t count = 0;
  for (const Account& account : accounts) count += core::BytesEqual(account.sid, sid) ? 1 : 0;
  return count;
}

// Removes the elements `drop` picks, keeping the others' order.
template <class T, class Drop>
std::size_t RemoveIf(List<T>& list, Drop&& drop) noexcept {
  std::size_t removed = 0;
  // Walks from the end, so erasing index i never shifts an element still to be visited; for three
  // items with 0 and 2 dropped, it erases 2, keeps 1, then erases 0.
  for (std::size_t i = list.size(); i-- > 0;) {
    if (drop(list[i])) {
      list.erase(i, 1);
      ++removed;
    }
  }
  return removed;
}

}  // namespace

namespace local {

// Applies the rules in a fixed order and returns at the first failure: the account type must be
// kUser, the sid must be non-empty, and the login must be unused by any account with another sid;
// then each credential id, followed by that credential's key ids, must be unused by those
// accounts.
ulo::ResultCode CheckConditions(const List<Account>& accounts, const Account& candidate) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::local::CheckConditions");
  ULO_FAIL_IF(fn, candidate.accountType != core::account_type::kUser, ulo::result::kInvalidArgument)
      << "Invalid account type";
  ULO_FAIL_IF(fn, candidate.sid.empty(), ulo::result::kInvalidArgument) << "Invalid account id";
  // TextEquals decides login equality here; the case table in the tests expects "Bob" not to
  // collide with "bob".
  const bool loginTaken = AnyOtherAccount(accounts, candidate.sid, [&](const Account& other) noexcept {
    return core::TextEquals(other.loginName, candidate.loginName);
  });
  ULO_FAIL_IF(fn, loginTaken, fde::auth::core::result::kDuplicateLogin) << "Duplicate login!";
  for (const core::sensitive::Credential& credential : candidate.authenticationItems) {
    const bool idTaken = AnyOtherAccount(accounts, candidate.sid, [&](const Account& other) noexcept {
      return UsesCredentialId(other, credential.credentialId);
    });
    // A credential's id is checked before its keys, so the trace names the first clash found in
    // the candidate's own order.
    if (idTaken) {
      fn.Failed(fde::auth::core::result::kDuplicateCredentialId) << "Duplicate Credential ID! Type:" << ulo::trace::Code(credential.credentialType)
                                        << ", ID:" << facade::local::MakeTraceBytes(credential.credentialId);
      return fde::auth::core::result::kDuplicateCredentialId;
    }
    for (const core::sensitive::EncryptedKey& key : credential.encryptedKeys) {
      const bool keyTaken = AnyOtherAccount(accounts, candidate.sid, [&](const Account& other) noexcept {
        return UsesKeyId(other, key.encryptedKeyId);
      });
      if (keyTaken) {
        fn.Failed(fde::auth::core::result::kDuplicateKeyId) << "Duplicate KeyID! ID:" << facade::local::MakeTraceBytes(key.encryptedKeyId);
        return fde::auth::core::result::kDuplicateKeyId;
      }
    }
  }
  return ulo::result::kNoError;
}

}  // namespace local

ulo::ResultCode WritableSensitiveData::SetDeviceSecurityPolicy(const DeviceSecurityPolicy& policy) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::SetDeviceSecurityPolicy");
  // Converted into a copy: a count that does not fit leaves the stored policy whole.
  core::DevicePolicies converted = controller_.device.policy;
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(policy, converted)) << "Failed to convert authentication policies";
  // Assigned only after the conversion succeeded.
  controller_.device.policy = converted;
  return ulo::result::kNoError;
}

ulo::ResultCode WritableSensitiveData::DeleteAccount(const ByteVector& userId) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::DeleteAccount");
  ByteVector sid;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(userId, sid)) << "Failed to convert account id";
  // A sid with no record is refused before anything is removed.
  ULO_FAIL_IF(fn, CountWithSid(controller_.device.accounts, sid) == 0, core::result::kNoActiveKeyForUser)
      << "User account is not found.";
  // Whatever the account type: the system account's sid deletes the system account.
  RemoveIf(controller_.device.accounts,
           [&](const Account& account) noexcept { return core::BytesEqual(account.sid, sid); });
  // RemoveIf removes every record with the sid, so a duplicated sid is deleted in one call.
  return ulo::result::kNoError;
}

ulo::ResultCode WritableSensitiveData::AddAccount(const facade::Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::AddAccount");
  ByteVector sid;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(account.userId, sid)) << "Failed to convert account id";
  // An existing sid is refused before any conversion and is reported as kDuplicateLogin, with the
  // trace saying User ID.
  ULO_FAIL_IF(fn, CountWithSid(controller_.device.accounts, sid) != 0, fde::auth::core::result::kDuplicateLogin) << "Duplicate User ID!";
  core::Account plain;
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(account, plain)) << "Failed to convert account";
  Account converted;
  // Encrypts the account's clear key material under the stored master key, so the stored record
  // holds only the wrapped form.
  ULO_RETURN_IF_FAILED(fn, core::SensitiveConverter::Convert(plain, controller_.device.keyStorage.masterKey, converted))
      << "Failed to convert user";
  // Checked against the stored list before the append, so a refusal adds nothing.
  ULO_RETURN_IF_FAILED(fn, local::CheckConditions(controller_.device.accounts, converted))
      << "Failed to check conditions";
  ULO_RETURN_IF_FAILED(fn, controller_.device.accounts.append(std::move(converted))) << "Failed to add user";
  return ulo::result::kNoError;
}

ulo::ResultCode WritableSensitiveData::UpdateAccount(const facade::Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::UpdateAccount");
  ByteVector sid;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(account.userId, sid)) << "Failed to convert account id";
  List<Account>& accounts = controller_.device.accounts;
  // Counting first keeps both a missing sid and a duplicated one from reaching the search below.
  const std::size_t count = CountWithSid(accounts, sid);
  ULO_FAIL_IF(fn, count == 0, core::result::kNoActiveKeyForUser) << "Failed to find user by id";
  if (count > 1) {
    fn.Note(ulo::trace_level::kImportant) << "Found " << count << " records for SID "
                                        << facade::local::MakeTraceBytes(sid);
    return fn.Fail(ulo::result::kUnexpected) << "Duplicate user account found!";
  }
  std::size_t at = 0;
  while (!core::BytesEqual(accounts[at].sid, sid)) ++at;
  core::Account plain;
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(account, plain)) << "Failed to convert account";
  Account updated;
  // Update builds the new record from the plain account and the stored one into updated, leaving
  // accounts[at] untouched until every step has passed.
  ULO_RETURN_IF_FAILED(fn, core::SensitiveConverter::Update(controller_.device.keyStorage.masterKey, plain,
                                                            accounts[at], updated))
      << "Failed to update account";
  // accounts still holds the old record, but it carries the same sid and is skipped, so an update
  // that keeps its login passes.
  ULO_RETURN_IF_FAILED(fn, local::CheckConditions(accounts, updated)) << "Failed to check conditions";
  // The stored record is replaced only after conversion and the condition check both succeeded.
  accounts[at] = std::move(updated);
  return ulo::result::kNoError;
}

// Removes keys marked deleted that were created strictly before oldestDate, then removes every
// credential with no keys left, including ones that were already empty.
ulo::ResultCode WritableSensitiveData::PurgeDeletedEncryptedCredentialKeys(const DateTime& oldestDate) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::facade::impl::WritableSensitiveData::PurgeDeletedEncryptedCredentialKeys");
  fn.Note() << "Oldest date: " << oldestDate.year << "-" << oldestDate.month + 1 << "-" << oldestDate.day << " "
            << oldestDate.hour << ":" << oldestDate.minute << ":" << oldestDate.second << "."
            << oldestDate.millisecond;
  std::size_t deletedKeys = 0;
  std::size_t deletedCredentials = 0;
  for (Account& account : controller_.device.accounts) {
    for (core::sensitive::Credential& credential : account.authenticationItems) {
      deletedKeys += RemoveIf(credential.encryptedKeys, [&](const core::sensitive::EncryptedKey& key) noexcept {
        // The comparison is strict, so a key created at oldestDate itself is kept.
        return key.status == core::encrypted_key_status::kDeleted && key.creationTime < oldestDate;
      });
    }
    // Runs after that account's keys were purged, so credentials emptied in this pass are removed
    // too.
    deletedCredentials += RemoveIf(account.authenticationItems, [](const core::sensitive::Credential& c) noexcept {
      return c.encryptedKeys.empty();
    });
  }
  fn.Note() << "Deleted keys: " << deletedKeys;
  fn.Note() << "Deleted credentials: " << deletedCredentials;
  // Success depends on keys alone: removing only empty credentials still returns kFalse.
  return deletedKeys == 0 ? ulo::result::kFalse : ulo::result::kNoError;
}

// Converts the mandates to core credentials, then to sensitive credentials under the master key
// inside a holder account, and passes that holder to SetSystemAccount.
ulo::ResultCode WritableSensitiveData::SetExternalKeys(const List<Mandate>& mandates) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::SetExternalKeys");
  List<core::Credential> plain;
  // An empty list converts to an empty holder, and the tests then find the system account without
  // credentials.
  ULO_RETURN_IF_FAILED(fn, facade::ConvertList(mandates, plain)) << "Failed to convert mandates";
  Account holder;
  ULO_RETURN_IF_FAILED(fn, core::ConvertList(plain, controller_.device.keyStorage.masterKey,
                                             holder.authenticationItems))
      << "Failed to convert credentials into sensitive form";
  ULO_RETURN_IF_FAILED(fn, controller_.SetSystemAccount(holder)) << "Failed set system account";
  return ulo::result::kNoError;
}

ulo::ResultCode WritableSensitiveData::SetDek(const DataEncryptionKey& dek) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::SetDek");
  // The material must be exactly 64 bytes; 32, 65 and 0 bytes are all refused before anything is
  // converted.
  ULO_FAIL_IF(fn, !dek.IsNotEmpty() || dek.material.size() != 64, ulo::result::kInvalidArgument)
      << "Data Encryption key is invalid";
  auto& stored = controller_.device.keyStorage.dataEncryptionKey;
  std::remove_reference_t<decltype(stored)> converted;
  // Converted into a fresh value and moved in only on success, so a failed conversion keeps the
  // stored key.
  ULO_RETURN_IF_FAILED(fn, ConvertFacadeKey(dek, converted)) << "Failed to convert data encryption key";
  stored = std::move(converted);
  return ulo::result::kNoError;
}

ulo::ResultCode WritableSensitiveData::SetAccessRecoveryData(const ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::SetAccessRecoveryData");
  // Copies straight into the device record, with no checks on the content.
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(data, controller_.device.recoveryData))
      << "Failed to convert access recovery data";
  return ulo::result::kNoError;
}

ulo::ResultCode WritableSensitiveData::SetCustomData(const ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::SetCustomData");
  // Stores into plainCustomData, the same field the tests read after SetDiskCustomData.
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(data, controller_.device.plainCustomData)) << "Failed to convert custom data";
  return ulo::result::kNoError;
}

ulo::ResultCode WritableSensitiveData::SetKeyRedepositionCreationData(const ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::SetKeyRedepositionCreationData");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(data, controller_.device.redepositionData))
      << "Failed to convert key redeposition creation data";
  return ulo::result::kNoError;
}

ulo::ResultCode WritableSensitiveData::SetDiskId(const DiskId& id) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::WritableSensitiveData::SetDiskId");
  ByteVector converted;
  // The disk id is converted into a byte vector first and moved in only if the conversion
  // succeeds.
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(id, converted)) << "Failed to convert disk id";
  controller_.device.diskId = std::move(converted);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::impl
