#pragma once
// One phase of an update (initiate, complete, rollback) as the disk enumerator sees it: in
// which order the boot disk goes, whether a disk takes part, and what the phase does to it.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "system/storage/disk_object.h"

namespace fde::endpoint::update {

// The kinds a phase reports through GetKind.
inline constexpr std::uint32_t kUpdaterOperationInitiate = 0;
inline constexpr std::uint32_t kUpdaterOperationComplete = 1;
inline constexpr std::uint32_t kUpdaterOperationRollback = 2;

// Disk types of an enumerated disk: not yet classified, the managed boot disk, a fixed
// secondary disk, a removable disk.
inline constexpr std::uint32_t kDiskTypeUnclassified = 1;
inline constexpr std::uint32_t kDiskTypeBoot = 2;
inline constexpr std::uint32_t kDiskTypeFixedSecondary = 3;
inline constexpr std::uint32_t kDiskTypeRemovable = 4;

class IUpdaterOperation {
 public:
  virtual ~IUpdaterOperation() = default;
  // True: the boot disk is processed before the other disks; false: after them.
  virtual bool ShouldProcessBootDiskFirst() noexcept = 0;
  // `skip` comes in true; a negative result makes the whole phase fail in enumeration.
  virtual ulo::ResultCode IsDiskSuitable(std::uint32_t diskType, const drivers::DiskPassport& passport,
                                         bool& skip) noexcept = 0;
  virtual ulo::ResultCode ApplyToDisk(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                                      const std::shared_ptr<system::storage::DiskObject>& diskObject) noexcept = 0;
  // kUpdaterOperationInitiate, kUpdaterOperationComplete or kUpdaterOperationRollback.
  virtual std::uint32_t GetKind() noexcept = 0;
};

}  // namespace fde::endpoint::update
