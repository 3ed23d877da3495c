/*
 * Carries one disk through a phase. Initialize opens the disk by runtime id, reads its passport,
 * opens its storage object and takes the update lock. It then sorts the disk into excluded,
 * skipped or taking part, storing each step's code in lastResult_. ApplyOperation runs the phase
 * only on disks that take part and re-reads their passport. Because category_ starts skipped and
 * lastResult_ starts not-initialised, a disk whose initialisation failed or never ran is never
 * handed to the phase.
 */
#include "endpoint/update/enumerated_disk.h"

#include <new>
#include <utility>

#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/events/open_disk_by_runtime_id.h"

namespace fde::endpoint::update {
namespace {

constexpr std::uint32_t kLevelSkipNote = 500;

// Neither encrypted nor in the middle of an update: nothing of an update concerns it.
bool IsUnencryptedWithoutUpdate(const drivers::DiskPassport& passport) noexcept {
  // A passport with no state processor is not treated as unencrypted, so that disk goes on to
  // classification.
  const auto* processor = drivers::CurrentStateProcessor(passport);
  return processor != nullptr && processor->GetBaseState() == drivers::state_machine::base_state::NotEncrypted &&
         processor->GetRuntimeState() == 0;
}

}  // namespace

EnumeratedDisk::EnumeratedDisk(std::shared_ptr<drivers::IDriversSubsystem> drivers,
                               std::shared_ptr<system::storage::IStorage> storage,
                               std::shared_ptr<IDiskEncryptionSupport> support) noexcept
    : drivers_(std::move(drivers)), storage_(std::move(storage)), support_(std::move(support)) {}

ulo::ResultCode EnumeratedDisk::Initialize(const drivers::DiskId& bootDiskId, std::uint64_t runtimeId,
                                           IUpdaterOperation& operation) noexcept {
  try {
    return InitializeSteps(bootDiskId, runtimeId, operation);
  } catch (...) {
    // An exception from any step becomes the last result and marks the disk skipped, as a failed
    // step leaves it.
    lastResult_ = ulo::ResultFromCurrentException(::GetTracer(),
                                                  "fde_pdk\tfde::endpoint::update::EnumeratedDisk::Initialize returned");
    category_ = kCategorySkipped;
    return lastResult_;
  }
}

ulo::ResultCode EnumeratedDisk::InitializeSteps(const drivers::DiskId& bootDiskId, std::uint64_t runtimeId,
                                                IUpdaterOperation& operation) {
  ulo::trace::Operation op("fde::endpoint::update::EnumeratedDisk::Initialize");
  ULO_FAIL_IF(op, !drivers_ || !storage_ || !support_, lastResult_ = ulo::result::kInvalidArgument)
      << "enumerator dependencies are missing";

  // 1. The disk and its passport.
  lastResult_ = drivers::helpers::OpenDisk(runtimeId, *drivers_, openedDisk_, currentPassport_);
  ULO_RETURN_IF_FAILED(op, lastResult_) << "failed to open disk by runtime ID {runtimeId:" << runtimeId << "}";
  if (auto line = op.Note()) {
    line << "disk passport is: ";
    drivers::PrintDiskPassport(line.record(), currentPassport_);
  }

  // 2. Its storage object.
  std::uint32_t number = 0;
  // Each step assigns its code to lastResult_ inside the check, so the enumerator reports the step
  // that failed.
  ULO_RETURN_IF_FAILED(op, lastResult_ = openedDisk_.disk->GetDiskNumber(number)) << "failed to get disk number";
  ULO_RETURN_IF_FAILED(op, lastResult_ = storage_->OpenDiskByNumber(number, diskObject_))
      << "failed to open disk obejct";

  // 3.
  initialPassport_ = currentPassport_;

  // 4. Held until this object goes, so every disk of the phase stays locked to its end.
  updaterLock_ = std::shared_ptr<drivers::DiskOperationAutoLock>(new (std::nothrow) drivers::DiskOperationAutoLock());
  ULO_FAIL_IF(op, !updaterLock_, lastResult_ = ulo::result::kUnspecifiedError)
      << "failed to create updater lock for disk: {runtimeId:" << runtimeId << "}";
  // The lock is taken before classification, so disks later excluded or skipped also stay locked
  // for the phase.
  lastResult_ = updaterLock_->Acquire(kScenarioUpdate, openedDisk_.disk);
  ULO_RETURN_IF_FAILED(op, lastResult_) << "failed to acquire updater lock for disk: {runtimeId:" << runtimeId << "}";

  // 5.
  if (IsUnencryptedWithoutUpdate(currentPassport_)) {
    // Decided before the type is set, so an excluded disk keeps the unclassified type.
    category_ = kCategoryExcludedFromFinalStatus;
    lastResult_ = 0;
    op.Note() << "Unencrypted disk should be excluded from final status";
    return op.Return(0);
  }

  // 6. The disk object the passport names, for the support check.
  std::shared_ptr<system::storage::DiskObject> storageDisk;
  // Opened by the passport's storage id, separately from diskObject_, which was opened by disk
  // number.
  ULO_RETURN_IF_FAILED(op, lastResult_ = storage_->OpenDiskByNumber(currentPassport_.storageId, storageDisk))
      << "Failed to open disk object by storage number: [" << currentPassport_.storageId << "]";

  // 7.
  if (currentPassport_.diskId == bootDiskId) {
    // The id match is tested first, so a removable disk that is the boot disk is typed boot.
    diskType_ = kDiskTypeBoot;
  } else if (currentPassport_.removable != 0) {
    diskType_ = kDiskTypeRemovable;
  } else {
    diskType_ = kDiskTypeFixedSecondary;
  }
  op.Note() << "Disk {runtimeId:" << runtimeId << "} has type: " << diskType_;

  // 8. - 10.
  std::uint32_t reason = 0;
  const ulo::ResultCode supported = support_->IsDiskEncryptionSupported(diskType_, storageDisk, storage_, false, reason);
  ULO_RETURN_IF_FAILED(op, lastResult_ = supported) << "Failed to check disk support status";
  // The rejection code is not a failure, so it passes the check above and is kept as the last
  // result.
  if (supported == kRejectedBySupportCheck) {
    lastResult_ = kRejectedBySupportCheck;
    category_ = kCategorySkipped;
    op.Note(kLevelSkipNote) << "Skipped disk [" << storageDisk->GetName() << "], reject_reason is: " << reason;
    return op.Return(0);
  }
  // Tested after the support check: a rejected removable disk ends up skipped, while an accepted
  // one is excluded.
  if (diskType_ == kDiskTypeRemovable) {
    lastResult_ = 0;
    category_ = kCategoryExcludedFromFinalStatus;
    op.Note() << "Removable disk is not supported";
    return op.Return(0);
  }

  // 11.
  bool skip = true;
  // skip starts true, so the disk is skipped unless IsDiskSuitable clears it; a failing call fails
  // initialisation.
  ULO_RETURN_IF_FAILED(op, lastResult_ = operation.IsDiskSuitable(diskType_, currentPassport_, skip))
      << "Disk has incompatible state for entire update";
  // Replaces any non-failing nonzero code from IsDiskSuitable with 0.
  lastResult_ = 0;
  if (skip) {
    category_ = kCategorySkipped;
    op.Note(kLevelSkipNote) << "Disk {runtimeId:" << runtimeId << "} should be skipped from updater operation";
  } else {
    category_ = kCategoryTakesPart;
  }
  return op.Return(0);
}

ulo::ResultCode EnumeratedDisk::ApplyOperation(IUpdaterOperation& operation) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::EnumeratedDisk::ApplyOperation");
  if (ulo::Failed(lastResult_))
    return op.Fail(lastResult_) << "Disk is not initialized, or initialization was failed";
  // A skipped disk, including one rejected with code 1, returns 0 without calling the phase.
  if (ShouldBeSkipped()) {
    op.Note() << "Disk {runtimeId:" << currentPassport_.runtimeId << "} is excluded from operation execution";
    return op.Return(0);
  }
  const ulo::ResultCode applied = operation.ApplyToDisk(diskType_, openedDisk_, diskObject_);
  lastResult_ = applied;

  drivers::DiskPassport fresh;
  // The passport is re-read even after a failed apply, so the status shows the state the phase
  // left behind; if it cannot be read, the previous passport is kept.
  const ulo::ResultCode reread = openedDisk_.disk->GetDiskPassport(fresh);
  if (ulo::Failed(reread)) {
    op.Fail(reread) << "Failed to get current disk passport";
  } else {
    currentPassport_ = std::move(fresh);
    if (auto line = op.Note()) {
      line << "Old     disk passport: ";
      drivers::PrintDiskPassport(line.record(), initialPassport_);
    }
    if (auto line = op.Note()) {
      line << "Current disk passport: ";
      drivers::PrintDiskPassport(line.record(), currentPassport_);
    }
  }
  // An apply failure is returned first and stays the last result; a re-read failure becomes the
  // last result only after a successful apply.
  ULO_RETURN_IF_FAILED(op, applied) << "Failed to perform updater operation with disk ["
                                    << ulo::trace::Guid(currentPassport_.diskId) << "]";
  ULO_RETURN_IF_FAILED(op, lastResult_ = reread) << "Failed to get final disk passport";
  return op.Return(0);
}

}  // namespace fde::endpoint::update
