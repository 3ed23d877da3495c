#include "auth/facade/actions/action_creators.h"

#include "auth/facade/common/creator.h"

namespace fde::auth::facade {

ulo::ResultCode DefaultSystemServiceActionsCreator::Create(const AuthenticationFactoryPtr&,
                                                           const std::shared_ptr<ISystemUtils>&,
                                                           std::shared_ptr<ISystemServiceActions>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultSystemServiceActionsCreator::Create", out);
}

ulo::ResultCode DefaultInteractiveUserActionsCreator::Create(const AuthenticationFactoryPtr&,
                                                             const std::shared_ptr<ISystemUtils>&,
                                                             std::shared_ptr<IInteractiveUserActions>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultInteractiveUserActionsCreator::Create", out);
}

ulo::ResultCode DefaultAuthenticationDataManagementActionsCreator::Create(
    const AuthenticationFactoryPtr&, std::shared_ptr<IAuthenticationDataManagementActions>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultAuthenticationDataManagementActionsCreator::Create", out);
}

}  // namespace fde::auth::facade
