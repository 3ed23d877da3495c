#pragma once
// The system utils object: where the authentication layers take the current UTC time
// from (key identifiers, creation times). One object is handed to the authentication
// subsystem and shared by every factory, service and random generator.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "system/datetime_provider.h"

namespace fde::auth::facade {

class ISystemUtils {
 public:
  virtual ~ISystemUtils() = default;
  virtual ulo::ResultCode GetCurrentDateTime(fde::system::DateTime& out) noexcept = 0;
};

// The system's date-time provider as the system utils object. 0x80000046 for an empty
// provider, 0x8000004B when the object cannot be allocated; `out` is replaced on success.
ulo::ResultCode CreateSystemUtils(const std::shared_ptr<fde::system::DatetimeProvider>& provider,
                                  std::shared_ptr<ISystemUtils>& out) noexcept;

}  // namespace fde::auth::facade
