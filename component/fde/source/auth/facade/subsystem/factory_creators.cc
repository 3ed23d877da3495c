#include "auth/facade/subsystem/factory_interfaces.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

// The factories themselves are not part of this build yet: both creators refuse, leaving
// `out` as it was, so that every caller's failure path is the one it will keep.

ulo::ResultCode DefaultAuthenticationFactoryCreator::Create(const std::shared_ptr<fde::token::ITokenManager>&,
                                                            const std::shared_ptr<ISystemUtils>&,
                                                            std::shared_ptr<IAuthenticationFactory>&) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DefaultAuthenticationFactoryCreator::Create");
  return fn.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

ulo::ResultCode DefaultUtilsFactoryCreator::Create(const std::shared_ptr<IAuthenticationFactory>&,
                                                   const std::shared_ptr<ISystemUtils>&,
                                                   std::shared_ptr<IUtilsFactory>&) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DefaultUtilsFactoryCreator::Create");
  return fn.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

}  // namespace fde::auth::facade
