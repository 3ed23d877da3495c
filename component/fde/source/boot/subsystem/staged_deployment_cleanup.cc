/*
 * Finds the EFI system partition of the given disk and refuses with kInvalidState while the FDE
 * boot loader is in place. Otherwise it removes the FDE folder under that partition with
 * CleanupFull. A failing step returns its code through the trace operation, and any exception is
 * answered as out of memory.
 */
#include "boot/subsystem/staged_deployment_cleanup.h"

#include "boot/uefi/esp_layout.h"
#include "boot/uefi/loader_deployment.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

ulo::ResultCode RemoveStagedDeployment(std::uint32_t diskNumber) noexcept {
  ulo::trace::Operation op("fde::boot::RemoveStagedDeployment");
  try {
    ulo::types::wstring_t esp;
    if (const ulo::ResultCode rc = uefi::LocateEsp(op, diskNumber, esp); ulo::Failed(rc)) return op.Return(rc);
    // This check comes before any deletion, so a refused call leaves the folder and everything in
    // it as they were.
    ULO_FAIL_IF(op, uefi::IsFdeLoaderInPlace(esp), ulo::result::kInvalidState)
        << "FDE boot loader is installed, the staged FDE folder is kept";
    ULO_RETURN_IF_FAILED(op, uefi::CleanupFull(uefi::JoinPath(esp, uefi::kFdeFolder), false))
        << "Failed to remove the staged FDE folder";
    return op.Return(0);
  } catch (...) {
    return op.Fail(ulo::result::kOutOfMemory) << "Out of memory";
  }
}

}  // namespace fde::boot
