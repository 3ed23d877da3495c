#include "compat_probe/source/boot_manager_fallback.h"

#include <memory>

#include "boot/subsystem/boot_subsystem.h"
#include "boot/uefi/loader_removal.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/deployment/boot_disk.h"

void RestoreWindowsBootManagers(const fde::endpoint::EndpointSubsystemDependencies& dependencies) {
  ulo::trace::Operation op("RestoreWindowsBootManagers");
  std::shared_ptr<fde::boot::IBootLoaderRecovery> recovery;
  if (dependencies.bootSubsystem) dependencies.bootSubsystem->GetLoaderRecovery(recovery);
  if (!recovery) {
    op.Note() << "No boot subsystem";
    op.Return(0);
    return;
  }
  ulo::types::wstring_t name;
  std::uint32_t number = 0;
  if (!fde::endpoint::LocateBootDisk(op, name, number)) {
    op.Return(0);
    return;
  }
  if (!recovery->IsRestoringWindowsLoaderAvailable(number)) {
    op.Note() << "No boot manager of disk " << number << " to put back";
    op.Return(0);
    return;
  }
  // Only the boot manager files change: the FDE folder with the staged copies and the
  // firmware's boot disk data stay, as the removal that a later cleanup retries expects them.
  ulo::File bootmgfw;
  ulo::File bootx64;
  if (const ulo::ResultCode rc = fde::boot::uefi::ReplaceLoaders(number, bootmgfw, bootx64); ulo::Failed(rc)) {
    op.ResultNote(rc) << "Windows boot managers not restored";
  } else {
    op.Note() << "Windows boot managers restored";
  }
  op.Return(0);
}
