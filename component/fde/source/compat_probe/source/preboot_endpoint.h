#pragma once
// The endpoint subsystem of a run seen as what the pre-boot test's deployment, status and
// removal take from it.

#include <memory>

#include "compat_probe/source/preboot_deployment.h"

namespace fde::endpoint {
class IEndpointSubsystem;
}  // namespace fde::endpoint

// Empty dependencies when there is no subsystem. UEFI handle logging goes through the
// subsystem's pre-boot customizer of the disk.
PrebootEndpoint MakePrebootEndpoint(const std::shared_ptr<fde::endpoint::IEndpointSubsystem>& endpoint);
