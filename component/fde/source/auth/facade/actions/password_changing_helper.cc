/*
 * Decides whether to reset an account's password, and resets it when allowed. The master key opens
 * the stored data read-only. Device and account single sign-on, plus a password credential, gate
 * the change. A trial authentication with the new password then tells whether it differs. Only
 * then is a writable copy given a new credential key, a new password block and a purge of deleted
 * keys, and its raw bytes are returned. The helper owns the user id, password and master key
 * passed to its constructor, and each step returns early with the first failing code.
 */
#include "auth/facade/actions/password_changing_helper.h"

#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/facade/actions/common_actions.h"
#include "auth/facade/actions/local/copy_secure_string.h"
#include "auth/facade/data/sensitive_data_interface.h"

namespace fde::auth::facade {

namespace {

// Deleted keys created before this date are purged: all of them (the month counts from 0).
constexpr DateTime kPurgeDeletedBefore{9999, 1, 1, 0, 0, 0, 0, 0};

// Renders a condition as 1 or 0 for the trace notes.
int Flag(bool value) noexcept { return value ? 1 : 0; }

}  // namespace

PasswordChangingHelper::PasswordChangingHelper(
    ByteVector&& userId, SecureText16&& password, MasterKey&& masterKey,
    const std::shared_ptr<IAccountHelper>& accountHelper, std::shared_ptr<IInsensitiveData>&& insensitiveData,
    const std::shared_ptr<ICredentialHelper>& credentialHelper,
    const std::shared_ptr<IAuthenticationFactory>& authenticationFactory) noexcept
    : userId_(std::move(userId)),
      password_(std::move(password)),
      masterKey_(std::move(masterKey)),
      accountHelper_(accountHelper),
      insensitiveData_(std::move(insensitiveData)),
      credentialHelper_(credentialHelper),
      authenticationFactory_(authenticationFactory) {}

// The shared collaborators are released in the reverse of their declaration order, the same order
// the members would go in on their own.
PasswordChangingHelper::~PasswordChangingHelper() {
  authenticationFactory_.reset();
  credentialHelper_.reset();
  insensitiveData_.reset();
  accountHelper_.reset();
  // The master key, the password and the user id follow as members, wiped as they go.
}

ulo::ResultCode PasswordChangingHelper::ResetUserPasswordIfSsoEnabledAndPasswordDifferentAndTraceError(
    bool& changed, ByteVector& rawData) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::facade::PasswordChangingHelper::ResetUserPasswordIfSsoEnabledAndPasswordDifferentAndTraceError");
  // The common actions work on the raw factory pointer; `authenticationFactory_` keeps that
  // factory alive while they are used.
  impl::UCommonActions common(authenticationFactory_.get());
  std::shared_ptr<IReadonlySensitiveData> data;
  // This read-only view feeds both the policy check and, later, the writable copy that receives
  // the new password.
  ULO_RETURN_IF_FAILED(fn, common.AuthenticateByMasterKey(*insensitiveData_, masterKey_, data))
      << "Failed to authenticate master key";
  bool possible = false;
  ULO_RETURN_IF_FAILED(fn, IsPasswordChangePossible(*data, userId_, possible)) << "Failed to get SSO policy";
  // No single sign-on, or no password credential: the flow succeeds with no change, and `rawData`
  // keeps the caller's blob.
  if (!possible) {
    changed = false;
    return ulo::result::kNoError;
  }
  bool different = false;
  ULO_RETURN_IF_FAILED(fn, IsPasswordDifferent(userId_, password_, different)) << "Failed to check password";
  // The new password already opens the data, so there is nothing to rewrite.
  if (!different) {
    changed = false;
    return ulo::result::kNoError;
  }
  ULO_RETURN_IF_FAILED(fn, ResetPassword(*data, userId_, password_, rawData)) << "Failed to reset password";
  changed = true;
  return ulo::result::kNoError;
}

ulo::ResultCode PasswordChangingHelper::IsPasswordChangePossible(IReadonlySensitiveData& data, const ByteVector& userId,
                                                                 bool& possible) noexcept {
  ulo::trace::Operation op("fde::auth::facade::PasswordChangingHelper::IsPasswordChangePossible");
  DeviceSecurityPolicy policy;
  ULO_RETURN_IF_FAILED(op, data.GetDeviceSecurityPolicy(policy)) << "Failed to get policy";
  Account account;
  ULO_RETURN_IF_FAILED(op, data.GetAccount(userId, account)) << "Failed to get account";
  op.Note() << "Device SSO policy:" << Flag(policy.ssoPolicy != 0);
  op.Note() << "Account SSO policy:" << Flag(account.isSsoEnabled != 0);
  // Each flag counts as on when it is non-zero. For example, device policy on with account SSO off
  // gives false, whatever the credentials are.
  const bool ssoForAccount = policy.ssoPolicy != 0 && account.isSsoEnabled != 0;
  bool passwordAllowed = false;
  // Only the presence of a password-typed credential matters, and the first one found ends the
  // scan.
  for (const Credential& credential : account.credentials) {
    if (credential.credentialType == credential_type::kPassword) {
      passwordAllowed = true;
      break;
    }
  }
  op.Note() << "SSO for account: " << Flag(ssoForAccount)
            << ", Password Authentication Allowed:" << Flag(passwordAllowed);
  // Both conditions must hold: SSO on for the account and a password credential present.
  possible = ssoForAccount && passwordAllowed;
  op.Note() << "Password change is possible: " << Flag(possible);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode PasswordChangingHelper::IsPasswordDifferent(const ByteVector& userId, const SecureText16& password,
                                                            bool& different) noexcept {
  ulo::trace::Operation op("fde::auth::facade::PasswordChangingHelper::IsPasswordDifferent");
  // The trial authentication consumes its inputs; the helper's own stay for the change.
  ByteVector userIdCopy;
  ULO_RETURN_IF_FAILED(op, core::CopyBytes(userId, userIdCopy)) << "Failed to copy user id";
  SecureText16 passwordCopy;
  ULO_RETURN_IF_FAILED(op, local::CopySecureString(password, passwordCopy)) << "Failed to copy password";
  impl::UCommonActions common(authenticationFactory_.get());
  std::shared_ptr<IReadonlySensitiveData> data;
  const ulo::ResultCode rc = common.AuthenticateByPassword(*insensitiveData_, userIdCopy, passwordCopy, data);
  // Only the wrong-tag result means a different password. Any other failure ends the flow. Success
  // means the given password already opens the data; the read-only data from this trial is
  // dropped.
  if (rc == core::result::kIncorrectAuthenticationTag) {
    different = true;
  } else if (ulo::Failed(rc)) {
    return op.Fail(rc) << "Failed to authenticate by password";
  } else {
    different = false;
  }
  op.Note() << "Password is different: " << Flag(different);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode PasswordChangingHelper::ResetPassword(IReadonlySensitiveData& data, const ByteVector& userId,
                                                      const SecureText16& password, ByteVector& rawData) noexcept {
  ulo::trace::Operation op("fde::auth::facade::PasswordChangingHelper::ResetPassword");
  std::shared_ptr<ISensitiveData> writable;
  // The edits go to a writable object; its serialized bytes become the caller's new `rawData`.
  ULO_RETURN_IF_FAILED(op, TransformAndResetPassword(data, userId, password, writable))
      << "Failed to transform and reset password";
  // GetRawData writes straight into the caller's vector, so `rawData` holds the old blob until
  // this point.
  ULO_RETURN_IF_FAILED(op, writable->GetRawData(rawData)) << "Failed to save authentication data";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode PasswordChangingHelper::TransformAndResetPassword(IReadonlySensitiveData& data,
                                                                  const ByteVector& userId,
                                                                  const SecureText16& password,
                                                                  std::shared_ptr<ISensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::PasswordChangingHelper::TransformAndResetPassword");
  impl::UCommonActions common(authenticationFactory_.get());
  SecureByteVector transformData;
  std::shared_ptr<ISensitiveData> writable;
  // Postpartum gives a writable counterpart of the read-only data. All edits below go to
  // `writable`, never to `data`.
  ULO_RETURN_IF_FAILED(op, common.Postpartum(data, transformData, writable)) << "Failed to get writable sensitive data";
  CredentialKey key;  // wiped when it goes
  // The new credential key comes from the writable data, and SetPassword wraps it under the new
  // password.
  ULO_RETURN_IF_FAILED(op, common.GenerateCredentialKey(*writable, key)) << "Failed to create new credential key";
  ULO_RETURN_IF_FAILED(op, SetPassword(userId, password, key, *writable)) << "Failed to reset password";
  // 1, nothing old enough to go, is no failure.
  ULO_RETURN_IF_FAILED(op, writable->PurgeDeletedEncryptedCredentialKeys(kPurgeDeletedBefore))
      << "Failed to purge deleted data";
  // `out` is set only after every edit has succeeded, so on any failure the caller's pointer keeps
  // its old value.
  out = std::move(writable);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode PasswordChangingHelper::SetPassword(const ByteVector& userId, const SecureText16& password,
                                                    const CredentialKey& key, ISensitiveData& data) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordChangingHelper::SetPassword");
  Account account;
  // The account is read as a local copy and edited there; it is written back only by the last
  // step.
  ULO_RETURN_IF_FAILED(fn, data.GetAccount(userId, account)) << "Failed to get account by id";
  const Credential* found = nullptr;
  // The first password credential supplies the id and the policy for the new block; any later
  // password credentials are not consulted.
  for (const Credential& credential : account.credentials) {
    if (credential.credentialType == credential_type::kPassword) {
      found = &credential;
      break;
    }
  }
  ULO_FAIL_IF(fn, found == nullptr, fde::auth::core::result::kPasswordAuthenticationNotAllowed) << "Password authentication is not allowed";
  DrbgParams params;  // wiped when it goes
  ULO_RETURN_IF_FAILED(fn, impl::UCommonActions::DeriveDrbgParams(data, params)) << "Failed to derive drbg params";
  Credential block;
  // The block reuses the found credential's id, so AddCredentialBlock places it under that
  // credential rather than appending a new one.
  ULO_RETURN_IF_FAILED(fn, credentialHelper_->CreateByPassword(key, found->credentialId, password, params, block))
      << "Failed to create new credential block";
  block.credentialPolicy = found->credentialPolicy;
  block.credentialPolicy.mustChangeNextLogon = 0;
  // As the account helper tests show, adding a block retires every active key of the block's type
  // and joins the last credential with the same id.
  ULO_RETURN_IF_FAILED(fn, accountHelper_->AddCredentialBlock(block, account)) << "Failed to add credential block";
  // Nothing before this call writes the account back, so earlier failures leave the stored account
  // as it was.
  ULO_RETURN_IF_FAILED(fn, data.UpdateAccount(account)) << "Failed to update account";
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade
