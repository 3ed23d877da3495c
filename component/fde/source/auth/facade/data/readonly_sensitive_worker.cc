/*
 * Reads the decrypted device held by a core SensitiveDataController into facade records. Scalar
 * getters copy fields of the device record. The list getters for mandates and account ids build a
 * local list and assign it to the output only at the end, so on failure the output is left as it
 * was. GetInvolvedEncryptionKeyIds works differently: it appends to the caller's list. It combines
 * GetAccountIdentifiers, GetAccount and GetExternalKeys, and removes duplicate ids through
 * AddIdOnce.
 */
#include "auth/facade/data/readonly_sensitive_worker.h"

#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/core/converter/sensitive_converter.h"
#include "auth/facade/data/credential_mask.h"
#include "auth/facade/types/converters.h"

namespace fde::auth::facade::impl {

namespace {

// An empty id or empty material fails with kSystemUserNotFound, for both the data encryption key
// and the master key, and logs the caller's message. Only a key with both parts filled is
// converted.
template <class Record>
ulo::ResultCode ReadKey(const ulo::trace::Function& fn, const Record& stored, Key& out, const char* emptyMessage,
                        const char* convertMessage) noexcept {
  ULO_FAIL_IF(fn, stored.id.empty() || stored.material.empty(), core::result::kSystemUserNotFound) << emptyMessage;
  ULO_RETURN_IF_FAILED(fn, ConvertCoreKey(stored, out)) << convertMessage;
  return ulo::result::kNoError;
}

}  // namespace

// The check is a linear scan with BytesEqual, so adding n ids costs O(n²) comparisons. For
// example, with ids [A, B], adding B leaves the list unchanged and adding C gives [A, B, C]. If
// the copy fails, ids is left unchanged.
ulo::ResultCode AddIdOnce(const ByteVector& id, List<ByteVector>& ids) noexcept {
  for (const ByteVector& listed : ids) {
    if (core::BytesEqual(listed, id)) return ulo::result::kNoError;
  }
  ByteVector copy;
  if (const ulo::ResultCode rc = core::CopyBytes(id, copy); ulo::Failed(rc)) return rc;
  return ids.append(std::move(copy));
}

// Returns maxFailedAttemptCount. GetDeviceSecurityPolicy reports the same value as
// authenticationPolicy.
ulo::ResultCode ReadonlySensitiveData::GetAuthenticationPolicy(std::uint32_t& policy) noexcept {
  policy = controller_.device.policy.authenticationPolicies.maxFailedAttemptCount;
  return ulo::result::kNoError;
}

ulo::ResultCode ReadonlySensitiveData::GetAccessRecoveryData(ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetAccessRecoveryData");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(controller_.device.recoveryData, data))
      << "Failed to convert access recovery data";
  return ulo::result::kNoError;
}

ulo::ResultCode ReadonlySensitiveData::GetCustomData(ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetCustomData");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(controller_.device.plainCustomData, data)) << "Failed to convert custom data";
  return ulo::result::kNoError;
}

ulo::ResultCode ReadonlySensitiveData::GetKeyRedepositionCreationData(ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetKeyRedepositionCreationData");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(controller_.device.redepositionData, data))
      << "Failed to convert key redeposition creation data";
  return ulo::result::kNoError;
}

ulo::ResultCode ReadonlySensitiveData::GetAvailableForAuthenticationCredentialTypes(std::uint32_t& mask) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::facade::impl::ReadonlySensitiveData::GetAvailableForAuthenticationCredentialTypes");
  return facade::local::GetCredentialMask(fn, controller_, mask);
}

ulo::ResultCode ReadonlySensitiveData::GetDiskId(DiskId& id) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetDiskId");
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(controller_.device.diskId, id)) << "Failed to convert disk id";
  return ulo::result::kNoError;
}

// Copies field by field from the stored policies. The SSO policy is taken from isSsoEnabled.
ulo::ResultCode ReadonlySensitiveData::GetDeviceSecurityPolicy(DeviceSecurityPolicy& policy) noexcept {
  const core::DevicePolicies& stored = controller_.device.policy;
  policy.authenticationPolicy = stored.authenticationPolicies.maxFailedAttemptCount;
  policy.passwordStrengthPolicies.minLength = stored.passwordStrengthPolicies.minLength;
  policy.passwordStrengthPolicies.minCapitalCharCount = stored.passwordStrengthPolicies.minCapitalCharCount;
  policy.passwordStrengthPolicies.minDigitCount = stored.passwordStrengthPolicies.minDigitCount;
  policy.passwordStrengthPolicies.minPunctuationSymbolCount = stored.passwordStrengthPolicies.minPunctuationSymbolCount;
  policy.ssoPolicy = stored.ssoPolicies.isSsoEnabled;
  return ulo::result::kNoError;
}

// A missing system account is not an error: the mandates are cleared and the call succeeds. Any
// other failure is returned as it is. The conversion has two steps: the account's stored items
// become core credentials with loss, and those become facade mandates.
ulo::ResultCode ReadonlySensitiveData::GetExternalKeys(List<Mandate>& mandates) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetExternalKeys");
  core::sensitive::Account system;
  const ulo::ResultCode found = controller_.GetSystemAccount(system);
  if (found == core::result::kSystemUserNotFound) {
    mandates.clear();
    return ulo::result::kNoError;
  }
  ULO_RETURN_IF_FAILED(fn, found) << "Failed to get system account";
  List<core::Credential> credentials;
  ULO_RETURN_IF_FAILED(fn, core::ConvertListWithLoss(system.authenticationItems, credentials))
      << "Failed to convert account credentials";
  List<Mandate> converted;
  ULO_RETURN_IF_FAILED(fn, facade::ConvertList(credentials, converted)) << "Failed to convert credentials";
  mandates = std::move(converted);
  return ulo::result::kNoError;
}

// The list is reserved only when there are accounts. Accounts that are not user accounts are
// skipped, so the result can be shorter than the stored account list.
ulo::ResultCode ReadonlySensitiveData::GetAccountIdentifiers(List<ByteVector>& ids) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetAccountIdentifiers");
  List<ByteVector> collected;
  const auto& accounts = controller_.device.accounts;
  if (!accounts.empty()) {
    ULO_RETURN_IF_FAILED(fn, collected.reserve(accounts.size())) << "Failed to reserve list";
  }
  for (const core::sensitive::Account& account : accounts) {
    if (account.accountType != core::account_type::kUser) continue;
    ByteVector sid;
    ULO_RETURN_IF_FAILED(fn, core::CopyBytes(account.sid, sid)) << "Failed to convert account id";
    ULO_RETURN_IF_FAILED(fn, collected.append(std::move(sid))) << "Failed to add account id";
  }
  ids = std::move(collected);
  return ulo::result::kNoError;
}

// kNotFound from the lookup is reported as kNoActiveKeyForUser, and any other lookup failure is
// returned as it is. The lossy conversion to a core account drops the key material before the
// facade conversion.
ulo::ResultCode ReadonlySensitiveData::GetAccount(const ByteVector& userId, Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetAccount");
  ByteVector sid;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(userId, sid)) << "Failed to convert account id";
  core::sensitive::Account* found = nullptr;
  const ulo::ResultCode rc = controller_.FindUserByUserId(sid, found);
  ULO_FAIL_IF(fn, rc == ulo::result::kNotFound, core::result::kNoActiveKeyForUser) << "User does not exist";
  ULO_RETURN_IF_FAILED(fn, rc) << "Failed to find user by id";
  ULO_FAIL_IF(fn, found->accountType != core::account_type::kUser, ulo::result::kUnexpected) << "Invalid object";
  core::Account plain;
  ULO_RETURN_IF_FAILED(fn, core::SensitiveConverter::ConvertWithLoss(*found, plain))
      << "Failed to convert sensitive user";
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(plain, account)) << "Failed to convert account";
  return ulo::result::kNoError;
}

ulo::ResultCode ReadonlySensitiveData::GetDek(DataEncryptionKey& dek) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetDek");
  return ReadKey(fn, controller_.device.keyStorage.dataEncryptionKey, dek, "Disk Encryption Key is empty!",
                 "Failed to convert data encryption key");
}

ulo::ResultCode ReadonlySensitiveData::GetMasterKey(MasterKey& key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetMasterKey");
  return ReadKey(fn, controller_.device.keyStorage.masterKey, key, "Master Key is empty!",
                 "Failed to convert master key");
}

// Appends the id of each encrypted credential key of each credential and never clears ids first,
// so it can add to a list that already holds ids.
ulo::ResultCode ReadonlySensitiveData::GetInvolvedEncryptionKeyIdsForAccount(const Account& account,
                                                                             List<ByteVector>& ids) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::facade::impl::ReadonlySensitiveData::GetInvolvedEncryptionKeyIdsForAccount");
  for (const Credential& credential : account.credentials) {
    for (const EncryptedCredentialKey& key : credential.encryptedCredentialKeys) {
      ULO_RETURN_IF_FAILED(fn, AddIdOnce(key.encryptedKeyId, ids)) << "Failed to add credential key id to list";
    }
  }
  return ulo::result::kNoError;
}

// The ids are appended to the caller's list without clearing it first. Each user account is
// fetched again through GetAccount. A failure partway through leaves the ids gathered up to that
// point. For example, if two users and one mandate all use key K, K appears only once.
ulo::ResultCode ReadonlySensitiveData::GetInvolvedEncryptionKeyIds(List<ByteVector>& ids) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::ReadonlySensitiveData::GetInvolvedEncryptionKeyIds");
  List<ByteVector> accountIds;
  ULO_RETURN_IF_FAILED(fn, GetAccountIdentifiers(accountIds)) << "Failed to get account identifiers";
  for (const ByteVector& id : accountIds) {
    Account account;
    ULO_RETURN_IF_FAILED(fn, GetAccount(id, account)) << "Failed to get account";
    ULO_RETURN_IF_FAILED(fn, GetInvolvedEncryptionKeyIdsForAccount(account, ids))
        << "Failed to get involved key ids fro account";
  }
  List<Mandate> mandates;
  ULO_RETURN_IF_FAILED(fn, GetExternalKeys(mandates)) << "Failed to get mandates";
  for (const Mandate& mandate : mandates) {
    ULO_RETURN_IF_FAILED(fn, AddIdOnce(mandate.encryptedIntermediateKey.encryptedKeyId, ids))
        << "Failed to add mandate key id to list";
  }
  return ulo::result::kNoError;
}

// Any nonzero stored flag counts as supported.
ulo::ResultCode ReadonlySensitiveData::IsWriteSupported(bool& supported) noexcept {
  supported = controller_.isWriteSupported != 0;
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::impl
