#pragma once
// The creators of the two factories behind which every other service of the facade is
// reached: the authentication subsystem creates, caches and hands them out, and sets the
// token manager of the authentication factory it holds.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/factories.h"
#include "auth/facade/token/token_interfaces.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

struct DefaultAuthenticationFactoryCreator {
  static ulo::ResultCode Create(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IAuthenticationFactory>& out) noexcept;
};

struct DefaultUtilsFactoryCreator {
  static ulo::ResultCode Create(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IUtilsFactory>& out) noexcept;
};

}  // namespace fde::auth::facade
