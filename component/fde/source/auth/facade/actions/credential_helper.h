/*
 * Declares the credential-block builder and its creator. CredentialHelper is made by Create, given
 * its two collaborators by Init, and then answers the ICredentialHelper calls, with the private
 * EncryptKeyBy* methods doing the wrapping for the public ones. DefaultCredentialHelperCreator
 * runs both steps and hands the result out as a shared interface pointer.
 */
#pragma once
// Credential blocks: the credential key of an account wrapped under a password, a token or
// a certificate, in a credential of its own id, type and policy. DRBG parameters are
// cleared only once the wrapping and its time stamp have succeeded.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/action_helpers.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

using AuthenticationFactoryPtr = std::shared_ptr<IAuthenticationFactory>;

// Final, so calls made through an ICredentialHelper reference on this object land on these
// overrides.
class CredentialHelper final : public ICredentialHelper {
 public:
  static ulo::ResultCode Create(std::unique_ptr<CredentialHelper>& out) noexcept;
  // Both collaborators are needed (0x80000046, nothing stored).
  ulo::ResultCode Init(const AuthenticationFactoryPtr& authenticationFactory,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ~CredentialHelper() override;

  ulo::ResultCode CreateByPassword(const Key& key, const ByteVector& credentialId, const core::SecureText16& password,
                                   DrbgParams& params, Credential& out) noexcept override;
  ulo::ResultCode CreateByPassword(const Key& key, const ulo_px::string16_t& loginName,
                                   const core::SecureText16& password, DrbgParams& params,
                                   Credential& out) noexcept override;
  ulo::ResultCode CreateByToken(const Key& key, const TokenPtr& token, const ByteVector& tokenKeyId,
                                DrbgParams& params, Credential& out) noexcept override;
  ulo::ResultCode CreateByCertificate(const Key& key, const ByteVector& certificate, DrbgParams& params,
                                      Credential& out) noexcept override;
  // Only converts a login name into an id; it uses neither stored collaborator, so it works before
  // Init.
  ulo::ResultCode SetCredentialId(const ulo_px::string16_t& loginName, ByteVector& credentialId) noexcept override;

 private:
  ulo::ResultCode EncryptKeyByPassword(const Key& key, const core::SecureText16& password, DrbgParams& params,
                                       EncryptedCredentialKey& out) noexcept;
  // The token and certificate variants also write the credential id into credential, which the
  // password variant leaves to its caller.
  ulo::ResultCode EncryptKeyByToken(const Key& key, const TokenPtr& token, const ByteVector& tokenKeyId,
                                    DrbgParams& params, Credential& credential, EncryptedCredentialKey& out) noexcept;
  ulo::ResultCode EncryptKeyByCertificate(const Key& key, const ByteVector& certificate, DrbgParams& params,
                                          Credential& credential, EncryptedCredentialKey& out) noexcept;

  // Source of the encryptor factory and of the token and certificate assistants; set once by Init.
  AuthenticationFactoryPtr authenticationFactory_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

struct DefaultCredentialHelperCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<ICredentialHelper>& out) noexcept;
};

}  // namespace fde::auth::facade
