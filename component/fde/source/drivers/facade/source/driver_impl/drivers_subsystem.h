#pragma once
// The kernel-driver flavour of the drivers subsystem: whether an encryption driver is
// installed, the disks it manages, opening one of them, and the driver-wide object. It holds
// no handle; every operation opens and closes what it needs.

#include <cstdint>
#include <memory>
#include <vector>

#include "component/ulo/io/file.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "drivers/facade/source/interfaces/idrivers_subsystem.h"
#include "platform/handle.h"

namespace fde::drivers {

ulo::ResultCode CreateDriversSubsystem(ulo::ITracer* tracer, std::shared_ptr<IDriversSubsystem>& out) noexcept;

namespace impl {

// The first enumeration asks for this many disks; a second one is sized for the driver's
// total when it has more.
inline constexpr std::uint32_t kFirstEnumerationCapacity = 10;

class DriversSubsystem final : public IDriversSubsystem {
 public:
  explicit DriversSubsystem(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

  // 0 with `present` false when there is no control device; `version` only when present.
  ulo::ResultCode IsDriverPresent(bool& present, std::uint32_t& version) noexcept override;
  ulo::ResultCode OpenDriverGlobalFunctions(std::shared_ptr<IDriver>& driver) noexcept override;
  ulo::ResultCode EnumerateDisks(ulo_px::vector_t<std::uint64_t>& runtimeIds) noexcept override;
  ulo::ResultCode OpenDisk(std::uint64_t runtimeId, std::shared_ptr<IDisk>& disk) noexcept override;
  ulo::ResultCode OpenDisk(const DiskId& id, std::shared_ptr<IDisk>& disk) noexcept override;
  ulo::ResultCode OpenDisk(const ulo::types::wstring_t& name, std::shared_ptr<IDisk>& disk) noexcept override;

 private:
  ulo::ResultCode EnumerateDiskPrivate(const ulo::File& controlDevice, std::uint32_t maximumCount,
                                       std::vector<std::uint64_t>& ids, std::uint32_t& totalCount) noexcept;
  template <class Key>
  ulo::ResultCode CreateAndOpenDiskWithIoctl(const Key& key, std::shared_ptr<IDisk>& disk) noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
};

}  // namespace impl
}  // namespace fde::drivers
