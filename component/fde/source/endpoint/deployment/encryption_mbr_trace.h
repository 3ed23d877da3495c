#pragma once
// Whether sector 0 may hold anything of the encryption MBR that a deployment writes. Its
// metadata is written long before the MBR, so a run cut short while it wrote the metadata
// leaves replicas that cannot be opened next to a sector 0 it never touched; only sector 0
// itself tells that case from metadata damaged after a torn MBR write.

#include "boot/subsystem/boot_subsystem.h"
#include "component/ulo/result/result_code.h"
#include "streams/sector_stream.h"

namespace fde::endpoint {

// A write of a sector lands from its start, whole or torn part way, and the encryption MBR
// starts with the boot code of the components' MBR template: `mayHold` is cleared when the
// first byte of sector 0 is not that code's first byte, so that no part of the write landed.
// It stays set when the bytes match, as the original's own code may begin the same way. A
// failure (the template or sector 0 unreadable) leaves `mayHold` alone.
ulo::ResultCode CheckSector0MayHoldEncryptionMbr(boot::IBootSubsystem& boot, const streams::ISectorStream& disk,
                                                 bool& mayHold) noexcept;

}  // namespace fde::endpoint
