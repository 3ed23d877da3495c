/*
 * Implements the drivers subsystem on top of the driver's control device and its disk devices.
 * Each call opens its own device or Driver object, runs its requests and drops them when it
 * returns, so the object carries only its tracer and calls share no state. Enumeration first asks
 * for a fixed number of runtime ids and asks again, sized to the driver's reported total, when
 * that total is larger. The three OpenDisk overloads each check their key and then share one
 * template that builds a Disk and opens it by runtime id, disk id or device handle.
 */
#include "drivers/facade/source/driver_impl/drivers_subsystem.h"

#include <vector>

#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/driver_impl/control_channel.h"
#include "drivers/facade/source/driver_impl/disk.h"
#include "drivers/facade/source/driver_impl/driver.h"
#include "drivers/facade/source/driver_impl/ioctl_codes.h"
#include "drivers/facade/source/driver_impl/serialization.h"

namespace fde::drivers {
namespace impl {

ulo::ResultCode DriversSubsystem::IsDriverPresent(bool& present, std::uint32_t& version) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::DriversSubsystem::IsDriverPresent", tracer_);
  present = false;
  Driver driver(tracer_.get());
  const ulo::ResultCode opened = driver.Open();
  op.ResultNote(opened, ulo::trace_level::kInfo) << "Open finished with status";
  // Only kControlDeviceNotAvailable ends the check early with success and `present` false. Any
  // other Open result is only traced, and the version request then decides the outcome.
  if (opened == kControlDeviceNotAvailable) {
    op.Failed(0, ulo::trace_level::kInfo) << "Driver is not present";
    return op.Return(0);
  }
  std::uint32_t reported = 0;
  ULO_RETURN_IF_FAILED(op, driver.GetVersion(reported)) << "Failed to get driver version";
  // `version` is written only after GetVersion succeeded, so a failed call leaves the caller's
  // value as it was. `present` was already cleared above.
  version = reported;
  present = true;
  return op.Return(0);
}

ulo::ResultCode DriversSubsystem::OpenDriverGlobalFunctions(std::shared_ptr<IDriver>& driver) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::DriversSubsystem::OpenDriverGlobalFunctions", tracer_);
  return op.Return(fde::drivers::OpenDriverGlobalFunctions(tracer_.get(), driver));
}

ulo::ResultCode DriversSubsystem::EnumerateDiskPrivate(const ulo::File& controlDevice, std::uint32_t maximumCount,
                                                       std::vector<std::uint64_t>& ids,
                                                       std::uint32_t& totalCount) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::DriversSubsystem::EnumerateDiskPrivate", tracer_);
  // The answer size is 8 bytes per runtime id plus the answer header, computed in 64 bits. The
  // first pass of 10 ids needs 80 bytes plus the header. A count near 2^32 gives a size past 32
  // bits, which is refused here rather than truncated.
  const std::uint64_t size = std::uint64_t{maximumCount} * 8 + serialization::kEnumeratedDisksHeaderSize;
  ULO_FAIL_IF(op, size > 0xFFFFFFFFu, ulo::result::kOutOfSpace)
      << "Failed to request IOCTL_FDE_ENUMERATE_DISKS ioctl, " << maximumCount << " disks";
  std::vector<std::uint8_t> answer;
  try {
    answer.assign(size, 0);
  } catch (...) {
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to allocate buffer";
  }
  // The cast keeps the value, because sizes past 32 bits were refused above.
  const auto bytes = static_cast<std::uint32_t>(size);
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), controlDevice, IOCTL_FDE_ENUMERATE_DISKS, nullptr, 0,
                                      answer.data(), bytes, bytes))
      << "Failed to request IOCTL_FDE_ENUMERATE_DISKS ioctl";
  // The converter checks the answer's own size and count words. It returns the ids the answer
  // holds and the driver's total, which may be larger.
  ULO_RETURN_IF_FAILED(op, serialization::ConvertIoctlToEnumeratedDiskList(tracer_.get(), answer, ids, totalCount))
      << "Failed to convert a responce from driver";
  return op.Return(0);
}

ulo::ResultCode DriversSubsystem::EnumerateDisks(ulo_px::vector_t<std::uint64_t>& runtimeIds) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::DriversSubsystem::EnumerateDisks", tracer_);
  ulo::File device;
  ULO_RETURN_IF_FAILED(op, CreateControlDevice(tracer_.get(), device)) << "Failed to create control device";
  std::vector<std::uint64_t> ids;
  std::uint32_t total = 0;
  // The first pass has room for kFirstEnumerationCapacity ids, and `total` says how many the
  // driver has.
  ULO_RETURN_IF_FAILED(op, EnumerateDiskPrivate(device, kFirstEnumerationCapacity, ids, total))
      << "EnumerateDiskPrivate(1) failed";
  // Example: the driver has 14 disks. The first answer holds 10 ids with total 14, so a second
  // request sized for 14 replaces `ids`. There is no third pass: if disks appear between the two
  // requests, the second answer is returned with whatever fit.
  if (total > ids.size()) {
    ULO_RETURN_IF_FAILED(op, EnumerateDiskPrivate(device, total, ids, total)) << "EnumerateDiskPrivate(2) failed";
  }
  // Ids go into a fresh vector first and are moved into `runtimeIds` only on success, so a failed
  // append leaves the caller's vector untouched.
  ulo_px::vector_t<std::uint64_t> result;
  ULO_RETURN_IF_FAILED(op, result.append(ids.data(), ids.data() + ids.size())) << "Failed to store runtime ids";
  runtimeIds = std::move(result);
  return op.Return(0);
}

template <class Key>
ulo::ResultCode DriversSubsystem::CreateAndOpenDiskWithIoctl(const Key& key, std::shared_ptr<IDisk>& disk) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::DriversSubsystem::CreateAndOpenDiskWithIoctl", tracer_);
  std::shared_ptr<Disk> made;
  try {
    // The allocation may throw; the function is noexcept, so the throw becomes kUnspecifiedError
    // and `disk` is left as it was.
    made = std::make_shared<Disk>(tracer_.get());
  } catch (...) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to construct Disk implementation";
  }
  // OpenPrivate is chosen by the key's type: runtime id, DiskId or device handle. `disk` is
  // assigned only after it succeeded.
  ULO_RETURN_IF_FAILED(op, made->OpenPrivate(key)) << "Disk::Open() failed";
  disk = std::move(made);
  return op.Return(0);
}

ulo::ResultCode DriversSubsystem::OpenDisk(std::uint64_t runtimeId, std::shared_ptr<IDisk>& disk) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::DriversSubsystem::OpenDisk", tracer_);
  // A runtime id with every bit set is refused before any device is opened.
  ULO_FAIL_IF(op, runtimeId == ~std::uint64_t{0}, ulo::result::kInvalidArgument) << "runtimeDiskId is invalid";
  ULO_RETURN_IF_FAILED(op, CreateAndOpenDiskWithIoctl(runtimeId, disk))
      << "Failed to create and open disk object by runtime ID [{runtimeId:" << runtimeId << "}]";
  return op.Return(0);
}

ulo::ResultCode DriversSubsystem::OpenDisk(const DiskId& id, std::shared_ptr<IDisk>& disk) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::DriversSubsystem::OpenDisk", tracer_);
  ULO_FAIL_IF(op, IsNullDiskId(id), ulo::result::kInvalidArgument) << "diskId should not be empty";
  ULO_RETURN_IF_FAILED(op, CreateAndOpenDiskWithIoctl(id, disk))
      << "Failed to create and open disk object by ID [" << DiskIdToString(id) << "]";
  return op.Return(0);
}

ulo::ResultCode DriversSubsystem::OpenDisk(const ulo::types::wstring_t& name, std::shared_ptr<IDisk>& disk) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::DriversSubsystem::OpenDisk", tracer_);
  ULO_FAIL_IF(op, name.empty(), ulo::result::kInvalidArgument) << "diskName should not be empty";
  ulo::File device;
  ULO_RETURN_IF_FAILED(op, OpenDiskDevice(tracer_.get(), name, device)) << "Failed to open disk device [" << name << "]";
  // The driver resolves the handle during the request; it is closed right after.
  const ulo::ResultCode rc = CreateAndOpenDiskWithIoctl(device.handle(), disk);
  // The handle is closed whether or not the open succeeded, and before the result is checked, so
  // no path out of this function keeps the device open.
  device.CloseNoThrow();
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to create and open disk object by name [" << name << "]";
  return op.Return(0);
}

}  // namespace impl

ulo::ResultCode CreateDriversSubsystem(ulo::ITracer* tracer, std::shared_ptr<IDriversSubsystem>& out) noexcept {
  ulo::trace::Operation op("fde::drivers::CreateDriversSubsystem", tracer);
  try {
    // A throwing allocation becomes kUnspecifiedError, and `out` keeps its previous value.
    out = std::make_shared<impl::DriversSubsystem>(tracer);
  } catch (...) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create driver subsystem";
  }
  return op.Return(0);
}

}  // namespace fde::drivers
