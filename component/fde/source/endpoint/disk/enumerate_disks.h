#pragma once
// Every disk the drivers manage, with its passport.

#include "component/ulo/px/vector.h"
#include "drivers/facade/source/interfaces/idrivers_subsystem.h"

namespace fde::drivers::helpers {

// A disk that disappears between listing and opening (0xA0220017) is skipped; `out` is
// replaced only after the last disk, so a failure leaves it as it was.
ulo::ResultCode EnumerateDisks(IDriversSubsystem& drivers, ulo_px::vector_t<DiskPassport>& out) noexcept;

}  // namespace fde::drivers::helpers
