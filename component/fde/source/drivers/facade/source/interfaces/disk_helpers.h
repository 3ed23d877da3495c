#pragma once
// What every caller of the drivers facade does with a disk: open it together with its basic
// information and passport, and map its passport to the pre-boot compatibility status.

#include <memory>

#include "drivers/facade/source/interfaces/idrivers_subsystem.h"

namespace fde::drivers::helpers {

struct OpenedDisk {
  std::shared_ptr<IDisk> disk;
  BasicDiskInfo basicInfo;
};

// The disk pointer stays set when only the filling of the information fails.
ulo::ResultCode OpenDisk(const ulo::types::wstring_t& name, IDriversSubsystem& drivers, OpenedDisk& opened,
                         DiskPassport& passport) noexcept;
ulo::ResultCode OpenDisk(const DiskId& id, IDriversSubsystem& drivers, OpenedDisk& opened,
                         DiskPassport& passport) noexcept;

// The status from the passport's base state; Invalid when the passport carries no state.
void GetPrebootCompatibilityStatus(PrebootCompatibilityStatus& status, const DiskPassport& passport) noexcept;

namespace details {

// Geometry, passport (its runtime id into `info`), partition table, in this order; stops at
// the first failure, leaving what it did not reach as it was.
ulo::ResultCode FillBasicDiskInfoAndDiskPassport(std::shared_ptr<IDisk> disk, BasicDiskInfo& info,
                                                 DiskPassport& passport) noexcept;

}  // namespace details
}  // namespace fde::drivers::helpers
