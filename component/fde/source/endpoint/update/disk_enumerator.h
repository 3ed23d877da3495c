#pragma once
// Runs one update phase over every disk the driver manages: opens, classifies and locks
// each disk (in ascending runtime-id order), decides which take part, applies the phase
// with the boot disk first or last as the phase asks, and reports one status per disk. All
// disks stay locked until the enumerator goes away.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/facade/source/interfaces/idrivers_subsystem.h"
#include "endpoint/support/disk_encryption_support.h"
#include "endpoint/update/disk_update_status.h"
#include "endpoint/update/enumerated_disk.h"
#include "endpoint/update/updater_operation.h"
#include "system/system.h"

namespace fde::endpoint::update {

class DiskEnumerator {
 public:
  DiskEnumerator(std::shared_ptr<drivers::IDriversSubsystem> drivers, std::shared_ptr<system::storage::IStorage> storage,
                 std::shared_ptr<IDiskEncryptionSupport> support) noexcept;
  DiskEnumerator(const DiskEnumerator&) = delete;
  DiskEnumerator& operator=(const DiskEnumerator&) = delete;
  ~DiskEnumerator() = default;

  // Enumerate, the initiate-only refusals, then ApplyOperationToAllDisks. `statusList` is
  // rebuilt on every path; a failure to rebuild it is returned when the phase succeeded.
  ulo::ResultCode PerformUpdaterOperation(IUpdaterOperation& operation, UpdateStatusList& statusList) noexcept;

  // 0x8000006A on a second call or when no boot disk is found; otherwise the first disk's
  // initialisation failure (the others are still initialised) or 0.
  ulo::ResultCode Enumerate(IUpdaterOperation& operation, std::size_t& bootDiskIndex) noexcept;
  ulo::ResultCode ApplyOperationToAllDisks(IUpdaterOperation& operation, std::size_t bootDiskIndex) noexcept;

  const std::vector<EnumeratedDisk>& disks() const noexcept { return disks_; }

 private:
  ulo::ResultCode PerformUpdaterOperationSteps(IUpdaterOperation& operation) noexcept;

  std::shared_ptr<drivers::IDriversSubsystem> drivers_;
  std::shared_ptr<system::storage::IStorage> storage_;
  std::shared_ptr<IDiskEncryptionSupport> support_;
  std::vector<EnumeratedDisk> disks_;
};

}  // namespace fde::endpoint::update
