/*
 * Runs one update phase across all managed disks. PerformUpdaterOperation constructs an
 * UpdateStatusListImporter over disks_ and the caller's list before the steps and calls its Import
 * after them. The steps call Enumerate, which fills disks_ once in ascending runtime-id order and
 * reports the boot disk's index. On initiate they then refuse when all disks, or an updatable
 * disk, are skipped. Finally ApplyOperationToAllDisks handles the secondary disks in list order,
 * with the boot disk first or last.
 */
#include "endpoint/update/disk_enumerator.h"

#include <algorithm>
#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/result_codes.h"
#include "endpoint/update/update_status_list_importer.h"

namespace fde::endpoint::update {
namespace {

const char* Flag(bool value) noexcept { return value ? "1" : "0"; }

}  // namespace

DiskEnumerator::DiskEnumerator(std::shared_ptr<drivers::IDriversSubsystem> drivers,
                               std::shared_ptr<system::storage::IStorage> storage,
                               std::shared_ptr<IDiskEncryptionSupport> support) noexcept
    : drivers_(std::move(drivers)), storage_(std::move(storage)), support_(std::move(support)) {}

ulo::ResultCode DiskEnumerator::PerformUpdaterOperation(IUpdaterOperation& operation,
                                                        UpdateStatusList& statusList) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskEnumerator::PerformUpdaterOperation");
  UpdateStatusListImporter importer(disks_, statusList);
  // Import runs whether the steps failed or not, so disks initialised before a failure still get a
  // status.
  const ulo::ResultCode result = PerformUpdaterOperationSteps(operation);
  const ulo::ResultCode imported = importer.Import();
  // A step failure wins over an import failure; the import failure is returned only when the steps
  // succeeded.
  if (!ulo::Failed(result) && ulo::Failed(imported))
    return op.Fail(imported) << "failed to collect the status of the updated disks";
  return op.Return(result);
}

ulo::ResultCode DiskEnumerator::PerformUpdaterOperationSteps(IUpdaterOperation& operation) noexcept {
  const ulo::trace::Function fn("fde::endpoint::update::DiskEnumerator::PerformUpdaterOperation");
  // Stays 0 unless Enumerate finds the boot disk; Enumerate fails when it does not, so past the
  // next line the index names a real boot disk.
  std::size_t bootDiskIndex = 0;
  ULO_RETURN_IF_FAILED(fn, Enumerate(operation, bootDiskIndex)) << "failed to enumerate disks";

  if (operation.GetKind() == kUpdaterOperationInitiate) {
    bool allSkipped = true;
    bool updatableDiskSkipped = false;
    for (const EnumeratedDisk& disk : disks_) {
      fn.Note() << "DiskId: {runtimeId:" << disk.currentPassport().runtimeId
                << "}, ShouldBeExcludedFromFinalStatus: " << Flag(disk.ShouldBeExcludedFromFinalStatus())
                << ", ShouldBeSkipped: " << Flag(disk.ShouldBeSkipped()) << ", UpdateStatus: " << disk.lastResult();
      // Excluded disks count as skipped too, so a set made only of unencrypted and rejected disks
      // counts as all skipped.
      if (!disk.ShouldBeSkipped()) allSkipped = false;
      // A disk the support check rejected (1) may stay behind, unless it is the boot disk.
      if (disk.ShouldBeSkipped() && !disk.ShouldBeExcludedFromFinalStatus() &&
          disk.lastResult() != kRejectedBySupportCheck)
        updatableDiskSkipped = true;
    }
    // The loop exempts rejected disks, which would let a rejected boot disk through; this line
    // restores the refusal for it.
    if (disks_[bootDiskIndex].lastResult() == kRejectedBySupportCheck) updatableDiskSkipped = true;
    // All-skipped is checked first: a lone boot disk rejected by the support check sets both flags
    // and yields kAllDisksSkipped.
    ULO_FAIL_IF(fn, allSkipped, kAllDisksSkipped)
        << "Failed to initiate update due to all disks to be updated must be skipped";
    ULO_FAIL_IF(fn, updatableDiskSkipped, ulo::result::kInvalidState)
        << "Failed to initiate update due to disks that should be upgraded being skipped";
  }

  ULO_RETURN_IF_FAILED(fn, ApplyOperationToAllDisks(operation, bootDiskIndex))
      << "failed to apply updater operation to all disks";
  return 0;
}

ulo::ResultCode DiskEnumerator::Enumerate(IUpdaterOperation& operation, std::size_t& bootDiskIndex) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskEnumerator::Enumerate");
  // Refused once any disk has been appended, so a second call cannot add the disks again.
  ULO_FAIL_IF(op, !disks_.empty(), ulo::result::kInvalidState) << "duplicate enumeration is not allowed";
  ULO_FAIL_IF(op, !drivers_, ulo::result::kInvalidArgument) << "drivers subsystem is missing";

  std::shared_ptr<drivers::IDriver> driver;
  ULO_RETURN_IF_FAILED(op, drivers_->OpenDriverGlobalFunctions(driver)) << "failed to open driver globals";
  drivers::DiskId bootDiskId{};
  ULO_RETURN_IF_FAILED(op, driver->GetManagedBootDiskId(bootDiskId)) << "failed to get boot disk ID";
  op.Note() << "boot disk ID [" << ulo::trace::Guid(bootDiskId) << "]";

  ulo_px::vector_t<std::uint64_t> runtimeIds;
  ULO_RETURN_IF_FAILED(op, drivers_->EnumerateDisks(runtimeIds)) << "failed to enumerate disks";
  // Sorting fixes the initialise, lock and apply order to ascending runtime id, whatever order the
  // driver lists them in.
  std::sort(runtimeIds.begin(), runtimeIds.end());
  // Reserving may throw; this noexcept function turns that into a code.
  try {
    disks_.reserve(runtimeIds.size());
  } catch (...) {
    return op.Fail(ulo::result::kUnspecifiedError) << "failed to allocate the disk list";
  }

  ulo::ResultCode result = 0;
  bool bootDiskFound = false;
  for (const std::uint64_t runtimeId : runtimeIds) {
    op.Note() << "found disk {runtimeId:" << runtimeId << "} ...";
    // Appended before Initialize, so a disk that fails stays in the list, skipped with its failure
    // code, and is still reported.
    disks_.emplace_back(drivers_, storage_, support_);
    const ulo::ResultCode rc = disks_.back().Initialize(bootDiskId, runtimeId, operation);
    if (ulo::Failed(rc)) {
      op.ResultNote(rc) << "disk {runtimeId:" << runtimeId << "} cannot be initialized";
      // Only the first failure is kept; the loop goes on, so the remaining disks are still
      // initialised and reported.
      if (!ulo::Failed(result)) result = rc;
      continue;
    }
    // Reached only after a successful initialisation; a boot disk that failed leaves bootDiskFound
    // false.
    if (disks_.back().diskType() == kDiskTypeBoot) {
      bootDiskIndex = disks_.size() - 1;
      bootDiskFound = true;
    }
  }
  ULO_FAIL_IF(op, !bootDiskFound, ulo::result::kInvalidState) << "cannot find boot disk in disk list for updater operation";
  return op.Return(result);
}

ulo::ResultCode DiskEnumerator::ApplyOperationToAllDisks(IUpdaterOperation& operation,
                                                         std::size_t bootDiskIndex) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskEnumerator::ApplyOperationToAllDisks");
  ULO_FAIL_IF(op, bootDiskIndex >= disks_.size(), ulo::result::kInvalidArgument)
      << "boot disk index is outside the disk list";
  const bool bootDiskFirst = operation.ShouldProcessBootDiskFirst();
  if (bootDiskFirst) {
    op.Note() << "boot disk should be processed before secondary disk(s)";
    ULO_RETURN_IF_FAILED(op, disks_[bootDiskIndex].ApplyOperation(operation))
        << "failed to perform updater operation with boot disk";
  } else {
    op.Note() << "boot disk will be processed after secondary disk(s)";
  }
  for (EnumeratedDisk& disk : disks_) {
    // Filtered by type rather than index, so the boot disk handled outside the loop is never
    // applied twice.
    if (disk.diskType() == kDiskTypeBoot) {
      op.Note() << "boot disk is processed outside this loop";
      continue;
    }
    // The first failing disk stops the loop; later disks, and a boot disk due last, are left
    // unapplied.
    ULO_RETURN_IF_FAILED(op, disk.ApplyOperation(operation)) << "failed to process secondary disk";
  }
  if (!bootDiskFirst) {
    op.Note() << "boot disk processing started after all secondary disks were done";
    ULO_RETURN_IF_FAILED(op, disks_[bootDiskIndex].ApplyOperation(operation))
        << "failed to perform updater operation with boot disk";
  }
  return op.Return(0);
}

}  // namespace fde::endpoint::update
