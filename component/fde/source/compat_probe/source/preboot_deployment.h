#pragma once
// Putting the pre-boot test onto the boot disk before the first reboot, and taking it off
// again afterwards, with the state file kept in step at every move.

#include <functional>
#include <memory>

#include "compat_probe/source/preboot_settings.h"
#include "compat_probe/source/state.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "drivers/facade/source/interfaces/idisk.h"
#include "endpoint/deployment/disk_deployment.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"
#include "metadata/unencrypted_areas.h"
#include "system/com_initialization_guard.h"

namespace fde::endpoint {
class IEndpointSubsystem;
}  // namespace fde::endpoint

// What the endpoint subsystem gives the deployment: its dependencies record and the switch of
// UEFI handle logging through the pre-boot customizer of one disk and its unencrypted areas.
struct PrebootEndpoint {
  using UefiHandleLoggingSwitch = std::function<ulo::ResultCode(const std::shared_ptr<fde::drivers::IDisk>& disk,
                                                                const fde::metadata::UnencryptedAreas& areas)>;
  fde::endpoint::EndpointSubsystemDependencies dependencies;
  UefiHandleLoggingSwitch enableUefiHandleLogging;
};

// State 1 saved, defragmenter disabled, the test deployed on the boot disk, the autostart
// entry added, state 2 saved. Stops at the first failure and undoes nothing: state 1 left in
// the file tells the next run that the deployment was interrupted.
ulo::ResultCode PrepareMachineForPrebootTests(State& state, const PrebootSettings& settings, bool logUefiHandles,
                                              const fde::system::ComInitializationGuard& comGuard,
                                              const PrebootEndpoint& endpoint);

// Runs the steps whatever each returns; the first failure is the result. A removal that
// failed keeps the data folder and the defragmenter's saved start type (steps 3 and 4 are
// left out) and puts the Windows boot managers back where it can.
ulo::ResultCode CleanupMachineAfterPrebootTests(State& state, const ulo::types::wstring_t& dataFolder,
                                                const PrebootEndpoint& endpoint);

// The deployment of the pre-boot test on the disk that carries the pre-check's disk id.
ulo::ResultCode GetDiskDeploymentByDiskId(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                          std::unique_ptr<fde::endpoint::DiskDeployment>& out);

// The same over the run's endpoint subsystem.
ulo::ResultCode PrepareMachineForPrebootTests(State& state, const PrebootSettings& settings, bool logUefiHandles,
                                              const fde::system::ComInitializationGuard& comGuard,
                                              std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint);
ulo::ResultCode CleanupMachineAfterPrebootTests(State& state, const ulo::types::wstring_t& dataFolder,
                                                std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint);
