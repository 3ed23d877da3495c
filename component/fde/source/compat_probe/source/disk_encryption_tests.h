#pragma once
// Whether the boot disk can be taken over at all: volumes that BitLocker already holds, and
// the stack's own disk-encryption support check of the boot disk.

#include <memory>

#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"

namespace fde::endpoint {
class IEndpointSubsystem;
}  // namespace fde::endpoint

// A missing BitLocker provider is not a failure: the test is skipped.
ulo::ResultCode TestForBitLockerEncryptedDisks(Report& report);

// Needs the endpoint's support check, which is not part of this program yet: fails with
// 0x80000043 ("Not implemented").
ulo::ResultCode TestForDiskEncryptionSupport(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                             Report& report);
