#pragma once
// Undoing a deployment that was started but never finished: StartDeploy staged the FDE folder
// on the EFI system partition while the Windows boot manager files stayed live. When the
// caller's later steps fail, that folder would stay for good (removal accepts only a disk
// the drivers moved into a test-boot state), so it is removed here.

#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::boot {

// Removes the disk's FDE folder, but only while neither boot manager file is the FDE boot
// loader: its "winboot" copies may then be the only Windows boot manager left, and the
// folder is kept (0x8000006A). The live boot manager files are never touched; the firmware
// variable of the pre-boot programs is left alone. A disk without an ESP fails to locate it.
ulo::ResultCode RemoveStagedDeployment(std::uint32_t diskNumber) noexcept;

}  // namespace fde::boot
