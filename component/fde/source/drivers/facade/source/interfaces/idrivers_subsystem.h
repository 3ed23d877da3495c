#pragma once
// The entry to the drivers facade: is a driver present, open a disk, open the driver-wide
// functions. Virtual operations in the driver's slot order.

#include <cstdint>
#include <memory>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "drivers/facade/source/interfaces/idisk.h"
#include "drivers/facade/source/interfaces/idriver.h"

namespace fde::drivers {

class IDriversSubsystem {
 public:
  virtual ~IDriversSubsystem() = default;
  virtual ulo::ResultCode IsDriverPresent(bool& present, std::uint32_t& version) noexcept = 0;
  virtual ulo::ResultCode OpenDriverGlobalFunctions(std::shared_ptr<IDriver>& driver) noexcept = 0;
  // The runtime ids of every disk the driver manages.
  virtual ulo::ResultCode EnumerateDisks(ulo_px::vector_t<std::uint64_t>& runtimeIds) noexcept = 0;
  virtual ulo::ResultCode OpenDisk(std::uint64_t runtimeId, std::shared_ptr<IDisk>& disk) noexcept = 0;
  // The disk whose disk tag carries `id`.
  virtual ulo::ResultCode OpenDisk(const DiskId& id, std::shared_ptr<IDisk>& disk) noexcept = 0;
  // By device name, such as "\\.\PhysicalDrive0".
  virtual ulo::ResultCode OpenDisk(const ulo::types::wstring_t& name, std::shared_ptr<IDisk>& disk) noexcept = 0;
};

}  // namespace fde::drivers
