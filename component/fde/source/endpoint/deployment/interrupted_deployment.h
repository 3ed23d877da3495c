#pragma once
// What a deployment cut short (a crash, a power cut) leaves when it never got as far as the
// disk carrying the pre-check's id: the removal by that id finds nothing deployed, so the
// cleanup undoes these traces itself.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"

namespace fde::endpoint {

// Puts back the boot disk's sector 0 when the encryption MBR was being written as the run
// ended, and removes the boot loader files staged on the EFI system partition. Finding
// nothing to undo is success: no areas list, a deployment that never reached its MBR write,
// sector 0 already the original, no staged folder. A failure (the first step's that failed)
// is returned when there was something to undo and it could not be undone, or when it cannot
// be told whether there was: the areas list, the metadata or the sectors where it lies
// unreadable, sector 0 not the disk's or not written, the staged folder kept. The caller must
// then keep the data folder, whose areas list is the only record of where the original
// sector 0 lies.
ulo::ResultCode UndoInterruptedDeployment(const EndpointSubsystemDependencies& dependencies,
                                          const ulo::types::wstring_t& dataFolder);

}  // namespace fde::endpoint
