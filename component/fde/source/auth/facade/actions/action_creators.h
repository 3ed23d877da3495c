#pragma once
// Creators of the actions and their helpers, which the utilities factory hands out; each
// comes with its class.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/actions/account_helper.h"
#include "auth/facade/actions/credential_helper.h"
#include "auth/facade/actions/data_management_actions.h"
#include "auth/facade/actions/interactive_user_actions.h"
#include "auth/facade/actions/mandate_helper.h"
#include "auth/facade/actions/recovery_actions.h"
#include "auth/facade/actions/system_service_actions.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

using AuthenticationFactoryPtr = std::shared_ptr<IAuthenticationFactory>;

}  // namespace fde::auth::facade
