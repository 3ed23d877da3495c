#pragma once
// When the pre-boot test cannot be taken off the disk, the machine must still start Windows:
// on UEFI the boot managers that the deployment replaced by the FDE loader are put back from
// the copies it staged, without the pre-boot image, which the removal may have failed to read.

#include "endpoint/disk/endpoint_subsystem_dependencies.h"

// Puts the Windows boot managers of the boot disk back while one of them is still the FDE
// loader and its staged copy exists; otherwise (BIOS, nothing staged, already put back) does
// nothing. The staged copies and the firmware's boot disk data stay for a later removal.
// Only traced.
void RestoreWindowsBootManagers(const fde::endpoint::EndpointSubsystemDependencies& dependencies);
