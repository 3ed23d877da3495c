#pragma once
// Putting the pre-boot test onto the boot disk before the first reboot, and taking it off
// again afterwards, with the state file kept in step at every move.

#include <memory>

#include "compat_probe/source/preboot_settings.h"
#include "compat_probe/source/state.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "system/com_initialization_guard.h"

namespace fde::endpoint {
class IEndpointSubsystem;
}  // namespace fde::endpoint

// Not part of this program yet: both fail with 0x80000043 ("Not implemented").
ulo::ResultCode PrepareMachineForPrebootTests(State& state, const PrebootSettings& settings, bool logUefiHandles,
                                              const fde::system::ComInitializationGuard& comGuard,
                                              std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint);
ulo::ResultCode CleanupMachineAfterPrebootTests(State& state, const ulo::types::wstring_t& dataFolder,
                                                std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint);
