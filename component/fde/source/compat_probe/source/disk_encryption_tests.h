#pragma once
// Whether the boot disk can be taken over at all: volumes that BitLocker already holds, and
// the stack's own disk-encryption support check of the boot disk.

#include <memory>

#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"
#include "system/com_initialization_guard.h"

namespace fde::endpoint {
class IEndpointSubsystem;
}  // namespace fde::endpoint

// A missing BitLocker provider is not a failure: the test is skipped.
ulo::ResultCode TestForBitLockerEncryptedDisks(Report& report);

// The boot files and the system files must lie on one disk, and the stack's support check
// must accept that disk; either finding is an issue, not a failure. COM must be initialised
// on the calling thread (the guard is not read).
ulo::ResultCode TestForDiskEncryptionSupport(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                             const fde::system::ComInitializationGuard& comGuard, Report& report);

// The support check of one disk ("\\.\PhysicalDriveN") as the boot disk; `reason` is the
// reject reason (0 when supported).
ulo::ResultCode EncryptionCompatibilityCheckImpl(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                                 const ulo::types::wstring_t& diskName, bool& supported,
                                                 std::uint32_t& reason);

// The same over the run's endpoint subsystem.
ulo::ResultCode TestForDiskEncryptionSupport(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                             Report& report);
