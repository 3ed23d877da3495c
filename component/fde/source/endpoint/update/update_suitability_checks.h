#pragma once
// Whether one disk takes part in a phase of the on-disk structure update: the common check
// (same creator text, no downgrade, automatic unlock) and one rule per phase over the
// answers of the disk's current state processor. `skip` true with result 0 means the disk
// is left out of the phase without failing it.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/interfaces/driver_records.h"
#include "endpoint/common/result_codes.h"

namespace fde::endpoint::update {

// The creator information an update brings the disks to: the running product's version and
// its creator text.
using TargetCreatorInfo = drivers::DiskCreatorInfo;

// -1, 0 or 1 as `left` is lower than, equal to or greater than `right`, major part first.
int CompareVersions(const ulo::Version& left, const ulo::Version& right) noexcept;

ulo::ResultCode IsDiskSuitableForAllUpdateOperations(const drivers::DiskPassport& passport,
                                                     const TargetCreatorInfo& target, bool& skip) noexcept;
ulo::ResultCode IsDiskSuitableForInitiateUpdate(const drivers::DiskPassport& passport, const TargetCreatorInfo& target,
                                                bool& skip) noexcept;
ulo::ResultCode IsDiskSuitableForUpdateCompletion(const drivers::DiskPassport& passport,
                                                  const TargetCreatorInfo& target, bool& skip) noexcept;
ulo::ResultCode IsDiskSuitableForRollbackUpdate(const drivers::DiskPassport& passport, const TargetCreatorInfo& target,
                                                bool& skip) noexcept;

}  // namespace fde::endpoint::update
