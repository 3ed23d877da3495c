#include "auth/facade/actions/action_creators.h"

#include "auth/facade/common/creator.h"

namespace fde::auth::facade {

ulo::ResultCode DefaultRecoveryActionsCreator::Create(const AuthenticationFactoryPtr&,
                                                      std::shared_ptr<IRecoveryActions>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultRecoveryActionsCreator::Create", out);
}

ulo::ResultCode DefaultMandateHelperCreator::Create(const AuthenticationFactoryPtr&,
                                                    std::shared_ptr<IMandateHelper>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultMandateHelperCreator::Create", out);
}

ulo::ResultCode DefaultCredentialHelperCreator::Create(const AuthenticationFactoryPtr&,
                                                       const std::shared_ptr<ISystemUtils>&,
                                                       std::shared_ptr<ICredentialHelper>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultCredentialHelperCreator::Create", out);
}

ulo::ResultCode DefaultAccountHelperCreator::Create(const AuthenticationFactoryPtr&,
                                                    const std::shared_ptr<ICredentialHelper>&,
                                                    const std::shared_ptr<ISystemUtils>&,
                                                    std::shared_ptr<IAccountHelper>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultAccountHelperCreator::Create", out);
}

}  // namespace fde::auth::facade
