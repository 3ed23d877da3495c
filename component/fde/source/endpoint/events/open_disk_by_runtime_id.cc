/*
 * Opens a disk through the drivers subsystem by its runtime id, then fills the opened disk's basic
 * information and the caller's passport from it, returning the first failure with its own trace
 * line.
 */
#include "endpoint/events/open_disk_by_runtime_id.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::drivers::helpers {

ulo::ResultCode OpenDisk(std::uint64_t runtimeId, IDriversSubsystem& drivers, OpenedDisk& opened,
                         DiskPassport& passport) noexcept {
  const ulo::trace::Function fn("fde::drivers::helpers::OpenDisk");
  ULO_RETURN_IF_FAILED(fn, drivers.OpenDisk(runtimeId, opened.disk)) << "failed to open disk by runtime ID " << runtimeId;
  ULO_RETURN_IF_FAILED(fn, details::FillBasicDiskInfoAndDiskPassport(opened.disk, opened.basicInfo, passport))
      << "failed to fill basic disk info";
  return 0;
}

}  // namespace fde::drivers::helpers
