#pragma once
// The creator of the data layers' factory, which the authentication factory hands out.
// Until that layer is built it refuses with 0x80000043 "Not implemented" and leaves its
// output empty; the layer replaces this file.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

struct DefaultDataFactoryCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IDataFactory>& out) noexcept;
};

}  // namespace fde::auth::facade
