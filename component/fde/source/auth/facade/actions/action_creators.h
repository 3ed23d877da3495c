#pragma once
// Creators of the actions and their helpers, which the utilities factory hands out. Until
// the actions are built, each refuses with 0x80000043 "Not implemented" and leaves its
// output empty.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

using AuthenticationFactoryPtr = std::shared_ptr<IAuthenticationFactory>;

struct DefaultSystemServiceActionsCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<ISystemServiceActions>& out) noexcept;
};

struct DefaultInteractiveUserActionsCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IInteractiveUserActions>& out) noexcept;
};

struct DefaultRecoveryActionsCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                std::shared_ptr<IRecoveryActions>& out) noexcept;
};

struct DefaultAuthenticationDataManagementActionsCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                std::shared_ptr<IAuthenticationDataManagementActions>& out) noexcept;
};

struct DefaultMandateHelperCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                std::shared_ptr<IMandateHelper>& out) noexcept;
};

struct DefaultCredentialHelperCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<ICredentialHelper>& out) noexcept;
};

struct DefaultAccountHelperCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                const std::shared_ptr<ICredentialHelper>& credentialHelper,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IAccountHelper>& out) noexcept;
};

}  // namespace fde::auth::facade
