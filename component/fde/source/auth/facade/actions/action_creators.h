#pragma once
// Creators of the actions and their helpers, which the utilities factory hands out. The
// creators declared here refuse with 0x80000043 "Not implemented" and leave their output
// empty until their actions are built; the others come with their classes.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/actions/account_helper.h"
#include "auth/facade/actions/credential_helper.h"
#include "auth/facade/actions/mandate_helper.h"
#include "auth/facade/actions/recovery_actions.h"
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

struct DefaultAuthenticationDataManagementActionsCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                std::shared_ptr<IAuthenticationDataManagementActions>& out) noexcept;
};

}  // namespace fde::auth::facade
