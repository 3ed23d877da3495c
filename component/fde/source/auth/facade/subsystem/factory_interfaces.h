#pragma once
// The two factories behind which every other service of the facade is reached, as far as
// the authentication subsystem needs them: it creates, caches and hands them out, and sets
// the token manager of the authentication factory it holds.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/token/token_interfaces.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

class IAuthenticationFactory {
 public:
  virtual ~IAuthenticationFactory() = default;
  // Every object already holding this factory uses the new token manager from now on.
  virtual ulo::ResultCode SetTokenManager(const std::shared_ptr<fde::token::ITokenManager>& tokenManager) noexcept = 0;
};

class IUtilsFactory {
 public:
  virtual ~IUtilsFactory() = default;
};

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
