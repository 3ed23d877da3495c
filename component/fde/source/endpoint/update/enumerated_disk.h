#pragma once
// One disk the driver manages, as one update phase sees it: opened, classified, locked for
// the whole phase (the lock goes when the object goes) and told whether it takes part.

#include <cstdint>
#include <memory>

#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "drivers/facade/source/interfaces/disk_operation_auto_lock.h"
#include "drivers/facade/source/interfaces/idrivers_subsystem.h"
#include "endpoint/support/disk_encryption_support.h"
#include "endpoint/update/updater_operation.h"
#include "system/storage/disk_object.h"
#include "system/system.h"

namespace fde::endpoint::update {

// Whether a disk shows up in the phase and in its final status.
inline constexpr std::uint32_t kCategoryTakesPart = 0;
inline constexpr std::uint32_t kCategorySkipped = 1;
inline constexpr std::uint32_t kCategoryExcludedFromFinalStatus = 2;

// The operation lock's scenario for an update phase.
inline constexpr std::uint32_t kScenarioUpdate = 3;

// The last result of a disk the disk-encryption support check rejected.
inline constexpr ulo::ResultCode kRejectedBySupportCheck = 1;

class EnumeratedDisk {
 public:
  EnumeratedDisk(std::shared_ptr<drivers::IDriversSubsystem> drivers,
                 std::shared_ptr<system::storage::IStorage> storage,
                 std::shared_ptr<IDiskEncryptionSupport> support) noexcept;
  EnumeratedDisk(EnumeratedDisk&&) noexcept = default;
  EnumeratedDisk& operator=(EnumeratedDisk&&) noexcept = default;
  EnumeratedDisk(const EnumeratedDisk&) = delete;
  EnumeratedDisk& operator=(const EnumeratedDisk&) = delete;
  ~EnumeratedDisk() = default;

  // Opens, locks and classifies the disk and asks the phase whether it takes part. A step
  // that fails leaves the disk skipped with that step's code as its last result.
  ulo::ResultCode Initialize(const drivers::DiskId& bootDiskId, std::uint64_t runtimeId,
                             IUpdaterOperation& operation) noexcept;
  // Applies the phase to a disk that takes part and re-reads its passport; a skipped disk
  // is left alone (0), one whose initialisation failed returns that failure.
  ulo::ResultCode ApplyOperation(IUpdaterOperation& operation) noexcept;

  bool ShouldBeSkipped() const noexcept { return category_ != kCategoryTakesPart; }
  bool ShouldBeExcludedFromFinalStatus() const noexcept { return category_ == kCategoryExcludedFromFinalStatus; }

  std::uint32_t diskType() const noexcept { return diskType_; }
  std::uint32_t category() const noexcept { return category_; }
  ulo::ResultCode lastResult() const noexcept { return lastResult_; }
  const drivers::DiskPassport& initialPassport() const noexcept { return initialPassport_; }
  const drivers::DiskPassport& currentPassport() const noexcept { return currentPassport_; }
  const drivers::helpers::OpenedDisk& openedDisk() const noexcept { return openedDisk_; }
  const std::shared_ptr<system::storage::DiskObject>& diskObject() const noexcept { return diskObject_; }

 private:
  // May throw (copies of passports); Initialize turns that into a code.
  ulo::ResultCode InitializeSteps(const drivers::DiskId& bootDiskId, std::uint64_t runtimeId,
                                  IUpdaterOperation& operation);

  std::shared_ptr<drivers::IDriversSubsystem> drivers_;
  std::shared_ptr<system::storage::IStorage> storage_;
  std::shared_ptr<IDiskEncryptionSupport> support_;
  std::uint32_t diskType_ = kDiskTypeUnclassified;
  drivers::helpers::OpenedDisk openedDisk_{};
  std::shared_ptr<system::storage::DiskObject> diskObject_;
  drivers::DiskPassport initialPassport_;
  drivers::DiskPassport currentPassport_;
  // A disk that has not been opened yet.
  ulo::ResultCode lastResult_ = ulo::result::kNotInitialized;
  std::shared_ptr<drivers::DiskOperationAutoLock> updaterLock_;
  std::uint32_t category_ = kCategorySkipped;
};

}  // namespace fde::endpoint::update
