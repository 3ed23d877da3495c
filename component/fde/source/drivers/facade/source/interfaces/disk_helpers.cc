/*
 * Opens a disk through the drivers subsystem, by name or by DiskId, and fills in the caller's
 * basic disk info and passport. It also maps a passport's base state to a pre-boot compatibility
 * status. Both OpenDisk overloads store the disk in opened.disk first and only then fill the
 * information, so a failure in the second step still leaves the disk open. Each step traces under
 * its own operation name and returns the first failing result code.
 */
#include "drivers/facade/source/interfaces/disk_helpers.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::drivers::helpers {

namespace details {

ulo::ResultCode FillBasicDiskInfoAndDiskPassport(std::shared_ptr<IDisk> disk, BasicDiskInfo& info,
                                                 DiskPassport& passport) noexcept {
  ulo::trace::Operation op("fde::drivers::helpers::details::FillBasicDiskInfoAndDiskPassport");
  // Geometry is read first. A failure here stops the function before the passport or partition
  // table is touched.
  ULO_RETURN_IF_FAILED(op, disk->GetDiskGeometry(info.geometry)) << "failed to get disk geometry";
  ULO_RETURN_IF_FAILED(op, disk->GetDiskPassport(passport)) << "failed to get disk passport";
  // The runtime id comes from the passport, so the passport has to be read before this line.
  info.runtimeId = passport.runtimeId;
  ULO_RETURN_IF_FAILED(op, disk->GetDiskPartitionTableInfo(info.partitionTable)) << "failed to get disk partition info";
  return op.Return(0);
}

}  // namespace details

ulo::ResultCode OpenDisk(const ulo::types::wstring_t& name, IDriversSubsystem& drivers, OpenedDisk& opened,
                         DiskPassport& passport) noexcept {
  ulo::trace::Operation op("fde::drivers::helpers::OpenDisk");
  // opened.disk is set here, before the information is filled, so it stays set when only the later
  // step fails.
  ULO_RETURN_IF_FAILED(op, drivers.OpenDisk(name, opened.disk)) << "failed to open disk by name [" << name << "]";
  ULO_RETURN_IF_FAILED(op, details::FillBasicDiskInfoAndDiskPassport(opened.disk, opened.basicInfo, passport))
      << "failed to fill basic disk info";
  return op.Return(0);
}

ulo::ResultCode OpenDisk(const DiskId& id, IDriversSubsystem& drivers, OpenedDisk& opened,
                         DiskPassport& passport) noexcept {
  ulo::trace::Operation op("fde::drivers::helpers::OpenDisk");
  ULO_RETURN_IF_FAILED(op, drivers.OpenDisk(id, opened.disk))
      << "failed to open disk by ID [" << ulo::trace::Guid(id.data()) << "]";
  ULO_RETURN_IF_FAILED(op, details::FillBasicDiskInfoAndDiskPassport(opened.disk, opened.basicInfo, passport))
      << "failed to fill basic disk info";
  return op.Return(0);
}

void GetPrebootCompatibilityStatus(PrebootCompatibilityStatus& status, const DiskPassport& passport) noexcept {
  using namespace state_machine::base_state;  // NOLINT
  // A passport with no state, or a state with no implementation, reads as kNoBaseState, so the
  // switch runs without a null dereference.
  const state_machine::DriverStateManagerImpl* machine = passport.state ? passport.state->impl() : nullptr;
  const std::uint32_t base = machine != nullptr ? machine->GetBaseState() : state_machine::DriverStateManagerImpl::kNoBaseState;
  switch (base) {
    // States outside any test boot or update report NotDeployed.
    case NotEncrypted:
    case EncryptionIsInProgress:
    case EncryptedTotally:
    case DecryptionIsInProgress:
    case DecryptionComplete:
      status = NotDeployed;
      return;
    case TestBootDeployed:
    case SeamlessUpdateInitiatedForSecondaryDisk:
    case SeamlessUpdateInitiatedForBootDisk:
      status = Pending;
      return;
    case TestBootSuccesfullyPassed:
    case SeamlessUpdateTestBootPassed:
      status = Succeeded;
      return;
    case TestBootFailed:
    case SeamlessUpdateTestBootFailed:
    case SeamlessUpdateRollbackPending:
      status = Failed;
      return;
    // Any base state not listed above, including unknown values, reports Invalid.
    default:
      status = Invalid;
      return;
  }
}

}  // namespace fde::drivers::helpers
