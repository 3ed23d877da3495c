/*
 * Runs the three update phases over the disks and manages the driver's maintenance flag. Initiate,
 * Complete and Rollback each build a phase object through RunPhase, which hands it to
 * PerformUpdaterOperation. That method checks the flag is set, then passes the phase to a
 * DiskEnumerator, which calls back IsDiskSuitable and ApplyToDisk for each disk. ApplyToDisk
 * routes a disk to a boot or secondary updater by its type and calls the phase's method on it. The
 * lock methods set, clear and query the flag with kFdeManagementLockValue, opening the driver's
 * global functions again on every call. The flag must be set, for example by
 * AcquireFdeManagementLock, before any phase runs, or the phase fails with kManagementLockNotSet.
 */
#include "endpoint/update/updater.h"

#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/update/boot_disk_updater.h"
#include "endpoint/update/secondary_disk_updater.h"

namespace fde::endpoint::update {
namespace {


// The boot disk gets its own updater; every other disk that takes part the secondary one.
template <class Phase>
ulo::ResultCode ApplyPhase(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                           const std::shared_ptr<system::storage::DiskObject>& diskObject,
                           const EndpointSubsystemDependencies& dependencies, bool useProxyLoader,
                           Phase phase) noexcept {
  // Only the value kDiskTypeBoot selects the boot updater, and useProxyLoader reaches only that
  // updater; SecondaryDiskUpdater is given the disk type instead, so unclassified and removable
  // types end up there too.
  if (diskType == kDiskTypeBoot) {
    BootDiskUpdater updater(disk, diskObject, dependencies, useProxyLoader);
    // The updater lives only for this call: it is built, passed to the phase lambda by reference,
    // and gone when the branch returns.
    return phase(updater);
  }
  SecondaryDiskUpdater updater(diskType, disk, diskObject, dependencies);
  return phase(updater);
}

// The driver's global functions; a failure is traced under `op`.
ulo::ResultCode OpenDriver(ulo::trace::Operation& op, const std::shared_ptr<drivers::IDriversSubsystem>& drivers,
                           std::shared_ptr<drivers::IDriver>& driver) noexcept {
  // A null subsystem is reported as kInvalidArgument before any call is made through it; every
  // caller returns this code unchanged.
  ULO_FAIL_IF(op, !drivers, ulo::result::kInvalidArgument) << "Failed to open driver";
  // On success `driver` is filled in by the subsystem, and the caller uses it for a single flag or
  // disk-ID call.
  ULO_RETURN_IF_FAILED(op, drivers->OpenDriverGlobalFunctions(driver)) << "Failed to open driver";
  return 0;
}

}  // namespace

// The disk type argument is unused: whether a disk takes part in Initiate is decided from its
// passport against target_ alone, and the check writes its verdict into skip.
ulo::ResultCode InitiateOperation::IsDiskSuitable(std::uint32_t, const drivers::DiskPassport& passport,
                                                  bool& skip) noexcept {
  return IsDiskSuitableForInitiateUpdate(passport, target_, skip);
}

ulo::ResultCode InitiateOperation::ApplyToDisk(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                                               const std::shared_ptr<system::storage::DiskObject>& diskObject) noexcept {
  // Initiate is the only phase that forwards useProxyLoader_; the generic lambda is instantiated
  // once for BootDiskUpdater and once for SecondaryDiskUpdater.
  return ApplyPhase(diskType, disk, diskObject, dependencies_, useProxyLoader_,
                    [](auto& updater) { return updater.Initiate(); });
}

ulo::ResultCode CompleteOperation::IsDiskSuitable(std::uint32_t, const drivers::DiskPassport& passport,
                                                  bool& skip) noexcept {
  return IsDiskSuitableForUpdateCompletion(passport, target_, skip);
}

ulo::ResultCode CompleteOperation::ApplyToDisk(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                                               const std::shared_ptr<system::storage::DiskObject>& diskObject) noexcept {
  // Complete fixes the proxy-loader option to false, so the boot updater is built without it.
  return ApplyPhase(diskType, disk, diskObject, dependencies_, false, [](auto& updater) { return updater.Complete(); });
}

ulo::ResultCode RollbackOperation::IsDiskSuitable(std::uint32_t, const drivers::DiskPassport& passport,
                                                  bool& skip) noexcept {
  return IsDiskSuitableForRollbackUpdate(passport, target_, skip);
}

ulo::ResultCode RollbackOperation::ApplyToDisk(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                                               const std::shared_ptr<system::storage::DiskObject>& diskObject) noexcept {
  // As with Complete, the proxy-loader option is false; only the method called on the updater
  // differs.
  return ApplyPhase(diskType, disk, diskObject, dependencies_, false, [](auto& updater) { return updater.Rollback(); });
}

// The phase object copies the creator text, which can run out of memory.
template <class Phase>
ulo::ResultCode Updater::RunPhase(UpdateStatusList& statuses, bool useProxyLoader) noexcept {
  const ulo::trace::Function fn("fde::endpoint::update::Updater::RunPhase");
  // The try covers both constructing the phase and running it. ResultFromExceptionInFlight turns
  // whatever exception is in flight into a code traced under fn, so nothing escapes the noexcept
  // boundary.
  try {
    Phase phase(dependencies_, target_, useProxyLoader);
    return PerformUpdaterOperation(phase, statuses);
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode Updater::Initiate(bool useProxyLoader, UpdateStatusList& statuses) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::Updater::Initiate");
  // Initiate is the only entry point whose useProxyLoader comes from the caller; the other two
  // pass false.
  ULO_RETURN_IF_FAILED(op, RunPhase<InitiateOperation>(statuses, useProxyLoader))
      << "Failed to perform `Initiate` operation";
  return op.Return(0);
}

ulo::ResultCode Updater::Complete(UpdateStatusList& statuses) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::Updater::Complete");
  ULO_RETURN_IF_FAILED(op, RunPhase<CompleteOperation>(statuses, false)) << "Failed to perform `Complete` operation";
  return op.Return(0);
}

ulo::ResultCode Updater::Rollback(UpdateStatusList& statuses) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::Updater::Rollback");
  ULO_RETURN_IF_FAILED(op, RunPhase<RollbackOperation>(statuses, false)) << "Failed to perform `Rollback` operation";
  return op.Return(0);
}

ulo::ResultCode Updater::PerformUpdaterOperation(IUpdaterOperation& phase, UpdateStatusList& statuses) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::Updater::PerformUpdaterOperation");
  bool locked = false;
  // The flag is read from the driver now, not remembered from AcquireFdeManagementLock, so a phase
  // runs only if the flag is set at this moment.
  ULO_RETURN_IF_FAILED(op, IsFdeManagementLocked(locked)) << "Failed to get management lock status";
  ULO_FAIL_IF(op, !locked, kManagementLockNotSet) << "management lock is not set";
  // Only the two subsystems are required; diskEncryptionSupport is passed to the enumerator
  // without a check.
  ULO_FAIL_IF(op, !dependencies_.driversSubsystem || !dependencies_.systemSubsystem, ulo::result::kInvalidArgument)
      << "Endpoint dependencies are not complete";
  std::shared_ptr<system::storage::IStorage> storage;
  dependencies_.systemSubsystem->GetStorage(storage);
  // Every per-disk lock the enumeration takes goes with the enumerator, before this returns.
  DiskEnumerator enumerator(dependencies_.driversSubsystem, storage, dependencies_.diskEncryptionSupport);
  ULO_RETURN_IF_FAILED(op, enumerator.PerformUpdaterOperation(phase, statuses)) << "Failed to perform updater operation";
  return op.Return(0);
}

ulo::ResultCode Updater::GetPrebootCompatibilityStatus(drivers::PrebootCompatibilityStatus& status) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::Updater::GetPrebootCompatibilityStatus");
  std::shared_ptr<drivers::IDriver> driver;
  // OpenDriver has already traced any failure under op, so its code is returned directly rather
  // than through the macro.
  if (const ulo::ResultCode rc = OpenDriver(op, dependencies_.driversSubsystem, driver); ulo::Failed(rc)) return rc;
  drivers::DiskId bootDiskId{};
  // The boot disk comes from the driver's own record, not from enumeration, and is opened by that
  // ID.
  ULO_RETURN_IF_FAILED(op, driver->GetManagedBootDiskId(bootDiskId)) << "Failed to get boot disk ID";
  op.Note() << "boot disk ID [" << ulo::trace::Guid(bootDiskId) << "]";
  drivers::helpers::OpenedDisk opened;
  drivers::DiskPassport passport;
  // OpenDisk fills both the open handle and the passport; only the passport is used after this.
  ULO_RETURN_IF_FAILED(op, drivers::helpers::OpenDisk(bootDiskId, *dependencies_.driversSubsystem, opened, passport))
      << "Failed to open boot disk by ID [" << ulo::trace::Guid(bootDiskId) << "]";
  // The status is derived from the boot disk's passport alone.
  drivers::helpers::GetPrebootCompatibilityStatus(status, passport);
  return op.Return(0);
}

ulo::ResultCode Updater::AcquireFdeManagementLock() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::Updater::AcquireFdeManagementLock");
  std::shared_ptr<drivers::IDriver> driver;
  if (const ulo::ResultCode rc = OpenDriver(op, dependencies_.driversSubsystem, driver); ulo::Failed(rc)) return rc;
  // Set and Clear use the same value, so Acquire and Release act on one flag.
  ULO_RETURN_IF_FAILED(op, driver->SetMaintenanceFlag(kFdeManagementLockValue)) << "Failed to set maintenance flag";
  return op.Return(0);
}

ulo::ResultCode Updater::ReleaseFdeManagementLock() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::Updater::ReleaseFdeManagementLock");
  std::shared_ptr<drivers::IDriver> driver;
  if (const ulo::ResultCode rc = OpenDriver(op, dependencies_.driversSubsystem, driver); ulo::Failed(rc)) return rc;
  ULO_RETURN_IF_FAILED(op, driver->ClearMaintenanceFlag(kFdeManagementLockValue)) << "Failed to clear maintenance flag";
  return op.Return(0);
}

ulo::ResultCode Updater::IsFdeManagementLocked(bool& locked) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::Updater::IsFdeManagementLocked");
  std::shared_ptr<drivers::IDriver> driver;
  if (const ulo::ResultCode rc = OpenDriver(op, dependencies_.driversSubsystem, driver); ulo::Failed(rc)) return rc;
  std::uint8_t set = 0;
  ULO_RETURN_IF_FAILED(op, driver->QueryMaintenanceFlag(set)) << "Failed to get maintenance flag status";
  // Any non-zero value counts as locked, because the value is not compared with
  // kFdeManagementLockValue; a flag reading 1 still gives locked = true.
  locked = set != 0;
  return op.Return(0);
}

}  // namespace fde::endpoint::update
