#pragma once
// Asks the filter drivers to keep one file where it is, or to let it move again. On: the
// product's own filter when it answers, the QVIF filter otherwise. Off: both, and a filter
// that refuses is only a warning.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "deployment_support/host_interfaces.h"
#include "drivers/facade/source/interfaces/idriver.h"

namespace fde::deployment_support {

class FdeFileDefragProtection {
 public:
  // The protection object and the mapper are borrowed: their owner keeps them alive.
  FdeFileDefragProtection(IFdeProtection* protection, IFileNameMapper* mapper,
                          std::shared_ptr<drivers::IDriver> driver) noexcept
      : protection_(protection), mapper_(mapper), driver_(std::move(driver)) {}

  // `path` as the user sees it. Only a failure to map the name, to build the driver's name
  // or to turn protection on is returned.
  ulo::ResultCode DoProtectSingleFile(const ulo::types::wstring_t& path, bool enable);

 private:
  IFdeProtection* protection_;
  IFileNameMapper* mapper_;
  std::shared_ptr<drivers::IDriver> driver_;
};

}  // namespace fde::deployment_support
