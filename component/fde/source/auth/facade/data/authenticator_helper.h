#pragma once
// One authentication attempt against one disk's stored authentication data: the candidate
// credentials a secret may open, the master key recovered from the first that opens and
// proven against the stored tag, and the sensitive data decrypted with it. The steps run in
// this order: Create, at most one GetAuthenticationInfo (none when the master key material
// is known), one AuthenticateOnly, and LoadOnly when the data is wanted.

#include <memory>

#include "auth/core/auth_info/authentication_helper.h"
#include "auth/core/common/system_utils.h"
#include "auth/facade/data/readonly_sensitive_data_interface.h"
#include "auth/facade/data/reformer_interfaces.h"
#include "auth/facade/interfaces/token.h"

namespace fde::auth::facade {

// What a successful authentication found.
struct AuthenticatedKeys {
  // The plain material of the credential key that opened the data.
  SecureByteVector credentialKeyMaterial;
  // The master key material that validated the tag.
  SecureByteVector masterKeyMaterial;
  // The candidate that authenticated; all null after an authentication by master key material.
  core::insensitive::AccountHelper::Match item;

  void Clear() noexcept;
};

class AuthenticatorHelper {
 public:
  // The references must stay valid while the authenticator lives. 0x80000040 when one is null.
  static ulo::ResultCode Create(const InsensitivePrivateData& data, std::unique_ptr<AuthenticatorHelper>& out) noexcept;

  // Each fills the candidate list from the stored accounts; 0 only when the core found any.
  ulo::ResultCode GetAuthenticationInfo(const TokenPtr& token) noexcept;
  ulo::ResultCode GetAuthenticationInfo(ByUserId, const ByteVector& userId,
                                        const core::SecureText16& password) noexcept;
  ulo::ResultCode GetAuthenticationInfo(ByCredentialId, const ByteVector& credentialId,
                                        const core::SecureText16& password) noexcept;
  ulo::ResultCode GetAuthenticationInfo(const Key& externalKey) noexcept;

  // Proves the material against the stored tag (0xA0221030 when it does not match) and keeps
  // it; the result is unchanged on failure.
  ulo::ResultCode AuthenticateOnly(const SecureByteVector& masterKeyMaterial) noexcept;
  // Tries the candidates in order until one opens the master key that validates the tag;
  // 0xA0221030 when none does.
  ulo::ResultCode AuthenticateOnly() noexcept;

  // Decrypts the sensitive data with the authenticated master key into `out`. The optional
  // outputs name the account, credential and intermediate key that authenticated; none of
  // them is looked up when all three are null.
  ulo::ResultCode LoadOnly(const std::shared_ptr<ISystemUtils>& systemUtils,
                           std::shared_ptr<IReadonlySensitiveData>& out, ByteVector* userId, ByteVector* credentialId,
                           IntermediateKey* key) noexcept;

  const AuthenticatedKeys& Result() const noexcept { return result_; }

 private:
  explicit AuthenticatorHelper(const InsensitivePrivateData& data) noexcept
      : authTag_(data.authTag), authData_(data.authData), insensitiveDataController_(data.insensitiveDataController) {}

  static ulo::ResultCode PrepareResult(const core::SensitiveDataController& controller, const AuthenticatedKeys& result,
                                       ByteVector* userId, ByteVector* credentialId, IntermediateKey* key) noexcept;

  ByteVector* authTag_;
  ByteVector* authData_;
  core::InsensitiveDataController* insensitiveDataController_;
  core::AuthInfoList authInfos_;
  AuthenticatedKeys result_;
};

}  // namespace fde::auth::facade
