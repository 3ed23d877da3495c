#pragma once
// Opening a disk by the runtime id the driver enumerates it with, together with its basic
// information and passport, as the other forms of the drivers facade's disk opener do.

#include <cstdint>

#include "drivers/facade/source/interfaces/disk_helpers.h"

namespace fde::drivers::helpers {

// The disk pointer stays set when only the filling of the information fails.
ulo::ResultCode OpenDisk(std::uint64_t runtimeId, IDriversSubsystem& drivers, OpenedDisk& opened,
                         DiskPassport& passport) noexcept;

}  // namespace fde::drivers::helpers
