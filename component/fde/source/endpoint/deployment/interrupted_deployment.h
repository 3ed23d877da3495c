#pragma once
// What a deployment cut short (a crash, a power cut) leaves when it never got as far as the
// disk carrying the pre-check's id: the removal by that id finds nothing deployed, so the
// cleanup undoes these traces itself.

#include "component/ulo/types/string.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"

namespace fde::endpoint {

// Puts back the boot disk's sector 0 when the encryption MBR was being written as the run
// ended, and removes the boot loader files staged on the EFI system partition. Each part is
// only traced when it finds nothing to do or cannot do it: the cleanup goes on either way.
void UndoInterruptedDeployment(const EndpointSubsystemDependencies& dependencies,
                               const ulo::types::wstring_t& dataFolder);

}  // namespace fde::endpoint
