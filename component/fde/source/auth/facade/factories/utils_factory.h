#pragma once
// The utilities factory: the actions and their helpers, each working through the
// authentication factory. Getters refuse with 0x8000006B "Not initialized" while a
// dependency they need is missing.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

class UtilsFactory final : public IUtilsFactory {
 public:
  static ulo::ResultCode Create(std::unique_ptr<UtilsFactory>& out) noexcept;
  // An empty authentication factory is 0x80000046 and nothing is stored; empty system utils
  // are accepted.
  ulo::ResultCode Init(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ~UtilsFactory() override;

  ulo::ResultCode GetSystemServiceActions(std::shared_ptr<ISystemServiceActions>& out) noexcept override;
  ulo::ResultCode GetInteractiveUserActions(std::shared_ptr<IInteractiveUserActions>& out) noexcept override;
  ulo::ResultCode GetRecoveryActions(std::shared_ptr<IRecoveryActions>& out) noexcept override;
  ulo::ResultCode GetAuthenticationDataManagementActions(
      std::shared_ptr<IAuthenticationDataManagementActions>& out) noexcept override;
  ulo::ResultCode GetMandateHelper(std::shared_ptr<IMandateHelper>& out) noexcept override;
  ulo::ResultCode GetCredentialHelper(std::shared_ptr<ICredentialHelper>& out) noexcept override;
  // Makes and caches the credential helper too when it is not there yet.
  ulo::ResultCode GetAccountHelper(std::shared_ptr<IAccountHelper>& out) noexcept override;
  ulo::ResultCode GetAuthenticationFactory(std::shared_ptr<IAuthenticationFactory>& out) noexcept override;
  ulo::ResultCode SetAuthenticationFactory(
      const std::shared_ptr<IAuthenticationFactory>& authenticationFactory) noexcept override;

 private:
  ulo::ResultCode InternalGetCredentialHelper(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                              const std::shared_ptr<ISystemUtils>& systemUtils,
                                              std::shared_ptr<ICredentialHelper>& out) noexcept;

  std::shared_ptr<IAuthenticationFactory> authenticationFactory_;
  std::shared_ptr<ISystemUtils> systemUtils_;
  std::shared_ptr<ISystemServiceActions> systemServiceActions_;
  std::shared_ptr<IInteractiveUserActions> interactiveUserActions_;
  std::shared_ptr<IAuthenticationDataManagementActions> authenticationDataManagementActions_;
  std::shared_ptr<IMandateHelper> mandateHelper_;
  std::shared_ptr<ICredentialHelper> credentialHelper_;
  std::shared_ptr<IAccountHelper> accountHelper_;
};

}  // namespace fde::auth::facade
