/*
 * ReformerFactory picks its creation overload by argument type: a lookup tag with an id, a login
 * name, a whole MasterKey or bare key bytes, a token, or an external Key.
 * DefaultReformerFactoryCreator returns a factory that has already been initialized.
 */
#pragma once
// The one place where the reformers are made; every reformer gets the factory's system
// utils object.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/data/reformer_interfaces.h"

namespace fde::auth::facade {

class ReformerFactory final : public IReformerFactory {
 public:
  // Gives an uninitialized factory. Init must run before any Create... call, which
  // DefaultReformerFactoryCreator does for you.
  static ulo::ResultCode Create(std::unique_ptr<ReformerFactory>& out) noexcept;
  // Checks nothing: a null pointer is refused by the reformers' own Init.
  ulo::ResultCode Init(const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;

  ulo::ResultCode CreateAuthenticationReformer(ByUserId, ByteVector&& userId, core::SecureText16&& password,
                                               std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept override;
  ulo::ResultCode CreateAuthenticationReformer(ByCredentialId, ByteVector&& credentialId, core::SecureText16&& password,
                                               std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept override;
  ulo::ResultCode CreateAuthenticationReformer(const ulo_px::string16_t& loginName, core::SecureText16&& password,
                                               std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept override;
  ulo::ResultCode CreateAuthenticationReformer(
      MasterKey&& masterKey, std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept override;
  ulo::ResultCode CreateAuthenticationReformer(
      SecureByteVector&& masterKeyMaterial, std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept override;
  ulo::ResultCode CreateAuthenticationReformer(const TokenPtr& token,
                                               std::shared_ptr<ITokenAuthenticationReformer>& out) noexcept override;
  ulo::ResultCode CreateAuthenticationReformer(
      Key&& externalKey, std::shared_ptr<IExternalKeyAuthenticationReformer>& out) noexcept override;
  ulo::ResultCode CreateSensitiveDataReformer(SecureByteVector&& transformData,
                                              std::shared_ptr<ISensitiveDataReformer>& out) noexcept override;
  ulo::ResultCode CreateInnermostDataReformer(const List<Key>& keys,
                                              std::shared_ptr<IInnermostDataReformer>& out) noexcept override;

 private:
  // Set only by Init and passed unchanged to every creator.
  std::shared_ptr<ISystemUtils> systemUtils_;
};

// The usual way to obtain a factory. The caller gets it through the interface only, so Init cannot
// be called on it again.
struct DefaultReformerFactoryCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IReformerFactory>& out) noexcept;
};

}  // namespace fde::auth::facade
