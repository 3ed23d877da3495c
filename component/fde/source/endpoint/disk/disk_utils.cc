/*
 * Endpoint helpers that each open one traced operation and chain fallible calls, returning at the
 * first failure with that call's code. They turn a driver disk into its storage disk object
 * through the disk number and the system subsystem, open a disk's metadata over an aligned sector
 * stream through the metadata subsystem, and take a disk's operation lock before checking its
 * passport. A storage helper runs stale trim-file clean-up on every enumerated disk and keeps
 * going past failures. The helpers share no state; results come back through out-parameters.
 */
#include "endpoint/disk/disk_utils.h"

#include "component/ulo/util/trace/operation.h"
#include "endpoint/disk/aligned_disk_stream.h"

namespace fde::endpoint::utils {

namespace {
}

ulo::ResultCode GetDiskObject(const EndpointSubsystemDependencies& dependencies, drivers::IDisk& disk,
                              std::shared_ptr<system::storage::DiskObject>& out) noexcept {
  ulo::trace::Operation op("fde::endpoint::utils::GetDiskObject");
  // Read only after GetDiskNumber has reported success, so the starting 0 is never used to open a
  // disk.
  std::uint32_t number = 0;
  ULO_RETURN_IF_FAILED(op, disk.GetDiskNumber(number)) << "failed to get disk number";
  // The subsystem is checked after the disk number is read, so a disk whose number cannot be read
  // reports that failure even when the system subsystem is missing.
  ULO_FAIL_IF(op, !dependencies.systemSubsystem, ulo::result::kInvalidArgument) << "failed to open disk";
  ULO_RETURN_IF_FAILED(op, dependencies.systemSubsystem->OpenDiskByNumber(number, out)) << "failed to open disk";
  return op.Return(0);
}

ulo::ResultCode OpenMetadataImpl(const EndpointSubsystemDependencies& dependencies,
                                 const std::shared_ptr<drivers::IDisk>& disk,
                                 std::shared_ptr<metadata::IMetadata>& out) noexcept {
  ulo::trace::Operation op("fde::endpoint::utils::OpenMetadataImpl");
  std::shared_ptr<streams::ISectorStream> stream;
  // The stream is built before the metadata subsystem is checked, and it traces through the global
  // tracer.
  ULO_RETURN_IF_FAILED(op, drivers::helpers::CreateAlignedDiskStream(disk, ::GetTracer(), stream))
      << "CreateAlignedDiskStream failed.";
  ULO_FAIL_IF(op, !dependencies.metadataSubsystem, ulo::result::kInvalidArgument) << "failed to open metadata";
  ULO_RETURN_IF_FAILED(op, dependencies.metadataSubsystem->Open(stream, &out)) << "failed to open metadata";
  return op.Return(0);
}

ulo::ResultCode AcquireOperationLock(drivers::DiskOperationAutoLock& holder, const PassportPredicate& predicate,
                                     std::uint32_t scenario, drivers::DiskPassport* passportOut,
                                     const std::shared_ptr<drivers::IDisk>& disk) noexcept {
  ulo::trace::Operation op("fde::endpoint::utils::AcquireOperationLock");
  // Locking comes first. If the holder or disk refuses, the function returns before the passport
  // is read or the predicate runs.
  ULO_RETURN_IF_FAILED(op, holder.Acquire(scenario, disk))
      << "Failed to get operation lock for scenario: " << scenario;
  drivers::DiskPassport passport;
  // The passport is read after the lock is taken, so the predicate judges the state as it is under
  // the lock.
  ULO_RETURN_IF_FAILED(op, disk->GetDiskPassport(passport)) << "Failed to get disk passport";
  if (auto line = op.Note(); line) {
    line << "Disk passport: ";
    drivers::PrintDiskPassport(line.record(), passport);
  }
  // A refusal returns the predicate's own code and leaves passportOut as it was.
  ULO_RETURN_IF_FAILED(op, predicate(passport)) << "Disk state is not suitable for performing operation";
  // Written only after every check has passed; a null passportOut just drops the passport.
  if (passportOut != nullptr) *passportOut = std::move(passport);
  return op.Return(0);
}

}  // namespace fde::endpoint::utils

namespace fde::system::storage::helpers {

ulo::ResultCode CleanupStaleTrimFilesOnAllDisks(IStorage& storage) noexcept {
  ulo::trace::Operation op("fde::system::storage::helpers::CleanupStaleTrimFilesOnAllDisks");
  ulo::types::vector_t<std::shared_ptr<DiskObject>> disks;
  ULO_RETURN_IF_FAILED(op, storage.EnumerateDisks(disks)) << "Could not enumerate disks";
  // Holds the first negative code seen. Positive codes count as success and are neither traced nor
  // kept.
  ulo::ResultCode first = 0;
  for (const auto& disk : disks) {
    const ulo::ResultCode rc = disk->CleanupStaleTrimFilesIfNeeded();
    if (rc < 0) {
      op.ResultNote(rc) << "CleanupStaleTrimFilesIfNeeded failed";
      if (first == 0) first = rc;
    }
  }
  // Returns 0 when every disk succeeded or the storage has no disks.
  return op.Return(first);
}

}  // namespace fde::system::storage::helpers
