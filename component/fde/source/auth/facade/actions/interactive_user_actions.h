#pragma once
// The interactive user's actions: open a disk's stored data, prove a password, a token or
// the master key, read and change the user's account, and export the keys in serialized
// form. Every data layer is made through the common action steps.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/factories.h"
#include "auth/facade/interfaces/user_actions.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

class InteractiveUserActions final : public IInteractiveUserActions {
 public:
  static ulo::ResultCode Create(std::unique_ptr<InteractiveUserActions>& out) noexcept;
  // Refuses only an empty authentication factory; empty system utils are kept as they are
  // (the token and password operations refuse then).
  ulo::ResultCode Init(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ~InteractiveUserActions() override;

  // The insensitive data stays set when reading its policy or credential types fails.
  ulo::ResultCode Prepare(const ByteVector& rawData, std::uint32_t& authenticationPolicy,
                          std::uint32_t& availableCredentialTypes,
                          std::shared_ptr<IInsensitiveData>& insensitiveData) noexcept override;
  ulo::ResultCode GetAccessRecoveryData(IInsensitiveData& data, DiskId& diskId,
                                        ByteVector& accessRecoveryData) noexcept override;
  ulo::ResultCode AuthenticateByMasterKeyMaterial(IInsensitiveData& data, ByteView serializedMasterKeyMaterial,
                                                  std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;
  ulo::ResultCode GetDevicePolicies(IReadonlySensitiveData& data, DeviceSecurityPolicy& policy) noexcept override;
  // The credential output is a copy of exactly the credential that opened the data. When a
  // later step fails, the sensitive data and the account stay set; the intermediate key's
  // material is wiped.
  ulo::ResultCode AuthenticateByPassword(IInsensitiveData& data, const ulo_px::string16_t& loginName,
                                         const SecureText16& password, Account& account, Credential& credential,
                                         IntermediateKey& intermediateKey,
                                         std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;
  ulo::ResultCode AuthenticateByToken(IInsensitiveData& data, const std::shared_ptr<fde::token::IToken>& token,
                                      Account& account, Credential& credential, IntermediateKey& intermediateKey,
                                      std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;
  ulo::ResultCode AuthenticateByToken(IInsensitiveData& data, const TokenPtr& token, Account& account,
                                      Credential& credential, IntermediateKey& intermediateKey,
                                      std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;
  ulo::ResultCode CreateCredentialKey(const DrbgParams& params, CredentialKey& key) noexcept override;
  ulo::ResultCode SetUserPassword(const Key& key, const SecureText16& password, DrbgParams& params,
                                  const CredentialPolicy& policy, Account& account,
                                  Credential*& credential) noexcept override;
  ulo::ResultCode GetUser(IReadonlySensitiveData& data, const ByteVector& userId, Account& account) noexcept override;
  // The innermost data stays set when the account update fails.
  ulo::ResultCode UpdateUser(const Account& account, ISensitiveData& data,
                             std::shared_ptr<IInnermostData>& out) noexcept override;
  ulo::ResultCode UpdateUser(const Account& account, IReadonlySensitiveData& data, SecureByteVector& transformData,
                             std::shared_ptr<IInnermostData>& out) noexcept override;
  ulo::ResultCode Transform(IReadonlySensitiveData& data, SecureByteVector& transformData,
                            std::shared_ptr<ISensitiveData>& out) noexcept override;
  // The master key outputs stay set when the data encryption key cannot be had; the
  // serialized master key is wiped then.
  ulo::ResultCode GetKeys(IReadonlySensitiveData& data, ByteVector& masterKeyId, SecureByteVector& serializedMasterKey,
                          ByteVector& dekId, SecureByteVector& serializedDek) noexcept override;

 private:
  // The steps after a successful authentication: the account and its credential. When
  // they fail, the intermediate key's material is wiped.
  static ulo::ResultCode FindAuthenticatedCredential(const ulo::trace::Function& fn, IReadonlySensitiveData& data,
                                                     const ByteVector& userId, const ByteVector& credentialId,
                                                     Account& account, Credential& credential,
                                                     IntermediateKey& intermediateKey) noexcept;

  std::shared_ptr<IAuthenticationFactory> authenticationFactory_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

struct DefaultInteractiveUserActionsCreator {
  static ulo::ResultCode Create(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IInteractiveUserActions>& out) noexcept;
};

}  // namespace fde::auth::facade
