#pragma once
// One call of the system service's password change: the single sign-on rule, a trial
// authentication with the new password, and, when the password is different, a new
// password key for the account with the old keys purged, handed back as a new blob.

#include <memory>

#include "auth/core/common/result_codes.h"
#include "auth/facade/interfaces/factories.h"
#include "auth/facade/interfaces/user_actions.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {


class PasswordChangingHelper {
 public:
  // The user id, the password and the master key are moved in; the insensitive data is
  // taken over.
  PasswordChangingHelper(ByteVector&& userId, SecureText16&& password, MasterKey&& masterKey,
                         const std::shared_ptr<IAccountHelper>& accountHelper,
                         std::shared_ptr<IInsensitiveData>&& insensitiveData,
                         const std::shared_ptr<ICredentialHelper>& credentialHelper,
                         const std::shared_ptr<IAuthenticationFactory>& authenticationFactory) noexcept;
  ~PasswordChangingHelper();

  // `changed` is written only when the flow decides it; `rawData` only by a new blob.
  ulo::ResultCode ResetUserPasswordIfSsoEnabledAndPasswordDifferentAndTraceError(bool& changed,
                                                                                 ByteVector& rawData) noexcept;
  // Single sign-on on for the device and the account, and a password credential present.
  ulo::ResultCode IsPasswordChangePossible(IReadonlySensitiveData& data, const ByteVector& userId,
                                           bool& possible) noexcept;
  // A separate authentication with the password: failing with the authentication failure
  // means the password is not the stored one.
  ulo::ResultCode IsPasswordDifferent(const ByteVector& userId, const SecureText16& password, bool& different) noexcept;
  ulo::ResultCode ResetPassword(IReadonlySensitiveData& data, const ByteVector& userId, const SecureText16& password,
                                ByteVector& rawData) noexcept;
  ulo::ResultCode TransformAndResetPassword(IReadonlySensitiveData& data, const ByteVector& userId,
                                            const SecureText16& password,
                                            std::shared_ptr<ISensitiveData>& out) noexcept;
  // The account's first password credential gets `key` as its only active key, its policy
  // kept except that no change is demanded at next logon.
  ulo::ResultCode SetPassword(const ByteVector& userId, const SecureText16& password, const CredentialKey& key,
                              ISensitiveData& data) noexcept;

 private:
  ByteVector userId_;
  SecureText16 password_;
  MasterKey masterKey_;
  std::shared_ptr<IAccountHelper> accountHelper_;
  std::shared_ptr<IInsensitiveData> insensitiveData_;
  std::shared_ptr<ICredentialHelper> credentialHelper_;
  std::shared_ptr<IAuthenticationFactory> authenticationFactory_;
};

}  // namespace fde::auth::facade
