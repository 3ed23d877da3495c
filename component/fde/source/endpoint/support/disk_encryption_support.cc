/*
 * Decides whether a disk can be encrypted by running a fixed chain of checks over its properties,
 * its partitions, the other fixed disks and, for a boot disk, the boot subsystem. Each check
 * returns 0 to pass, and the first nonzero answer ends the chain. A refusal returns kRejected with
 * a reject reason; other nonzero codes come from a failed underlying query. DiskEncryptionSupport
 * holds the boot subsystem and checks its arguments for null before running the chain;
 * CreateDiskEncryptionSupport builds it behind the IDiskEncryptionSupport interface.
 */
#include "endpoint/support/disk_encryption_support.h"

#include <new>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/support/partition_layout_checks.h"
#include "platform/volume.h"

namespace fde::endpoint {
namespace {

using system::storage::IDiskProperties;
using ulo::trace::Code;
using ulo::trace::DetailedOperation;
using ulo::trace::Function;
namespace level = ulo::trace_level;

// Gives trace lines the qualified name of a check in the unnamed namespace.
#define SUPPORT_CHECK(name) "fde::endpoint::`anonymous-namespace'::" name

// Marks a refusal, as opposed to 0 for a pass; callers read reason to learn which check refused.
constexpr ulo::ResultCode kRejected = 1;

// Windows storage bus types that matter here.
constexpr std::uint32_t kBusSd = 12;
constexpr std::uint32_t kBusMmc = 13;
constexpr std::uint32_t kBusFileBackedVirtual = 15;
constexpr std::uint32_t kBusStorageSpaces = 16;

// SD, MMC and Storage Spaces are decided before this is reached. A file-backed virtual bus that is
// not allowed falls through to here and fails, since 15 is not listed.
bool IsSupportedBus(std::uint32_t busType) noexcept {
  switch (busType) {
    case 1:   // SCSI
    case 2:   // ATAPI
    case 3:   // ATA
    case 4:   // IEEE 1394
    case 7:   // USB
    case 8:   // RAID
    case 10:  // SAS
    case 11:  // SATA
    case 17:  // NVMe
      return true;
    default:
      return false;
  }
}

bool IsFixedOrRemovable(std::uint32_t driveType) noexcept {
  return driveType == platform::DRIVE_FIXED || driveType == platform::DRIVE_REMOVABLE;
}

// The drive type query has no error result, so this check can only pass or refuse with kDriveType.
ulo::ResultCode IsSupportedDriveType(IDiskProperties& properties, std::uint32_t& reason) noexcept {
  const Function fn(SUPPORT_CHECK("IsSupportedDriveType"));
  const std::uint32_t driveType = properties.GetDriveType();
  fn.Note() << "Windows drive type:" << Code(driveType);
  if (IsFixedOrRemovable(driveType)) return 0;
  reason = reject_reason::kDriveType;
  return kRejected;
}

// Only 512-byte sectors pass, so a 4096-byte disk is refused with kSectorSize. A failed size query
// is returned as it is, with reason untouched.
ulo::ResultCode IsSupportedSectorSize(IDiskProperties& properties, std::uint32_t& reason) noexcept {
  const Function fn(SUPPORT_CHECK("IsSupportedSectorSize"));
  std::uint16_t sectorSize = 0;
  ULO_RETURN_IF_FAILED(fn, properties.GetSectorSize(sectorSize)) << "IDiskProperties::GetSectorSize() failed";
  fn.Note() << "Sector size:" << sectorSize << " bytes/sector";
  if (sectorSize == 512) return 0;
  reason = reject_reason::kSectorSize;
  return kRejected;
}

// Order decides the result. Storage Spaces is refused first, SD/MMC passes only as a fixed drive,
// and a file-backed virtual disk passes only when allowed; any other bus must be in
// IsSupportedBus. For example, bus 15 with allowFileBackedVirtualDisk false is refused with
// kBusType.
ulo::ResultCode IsSupportedBusType(IDiskProperties& properties, bool allowFileBackedVirtualDisk,
                                   std::uint32_t& reason) noexcept {
  const Function fn(SUPPORT_CHECK("IsSupportedBusType"));
  std::uint32_t busType = 0;
  ULO_RETURN_IF_FAILED(fn, properties.GetBusType(busType)) << "IDiskProperties::GetBusType() failed.";
  fn.Note() << "Bus type:" << Code(busType);
  if (busType == kBusStorageSpaces) {
    fn.Note(level::kError) << "Detected Windows Storage Spaces";
    reason = reject_reason::kStorageSpaces;
    return kRejected;
  }
  if (busType == kBusSd || busType == kBusMmc) {
    // A card reader seen as a fixed disk is built in and stays; a removable card may leave.
    if (properties.GetDriveType() == platform::DRIVE_FIXED) return 0;
    fn.Note(level::kError) << "Multimedia device with SD/MMC card. Won't encrypt.";
    reason = reject_reason::kMultimediaCard;
    return kRejected;
  }
  if (busType == kBusFileBackedVirtual && allowFileBackedVirtualDisk) return 0;
  if (IsSupportedBus(busType)) return 0;
  fn.Note(level::kError) << "Unsupported bus type: " << busType;
  reason = reject_reason::kBusType;
  return kRejected;
}

// reason starts at kNone, and the checks shown here write it only when they refuse, which also
// ends the chain.
ulo::ResultCode IsDiskEncryptionSupportedImpl(system::storage::DiskObject& disk, system::storage::IStorage& storage,
                                              std::uint32_t diskType, boot::IBootSubsystem& boot,
                                              bool allowFileBackedVirtualDisk, std::uint32_t& reason) noexcept {
  DetailedOperation op(SUPPORT_CHECK("IsDiskEncryptionSupportedImpl"));
  op.Begin() << " diskType: " << diskType;
  reason = reject_reason::kNone;
  // Every step's nonzero answer ends the operation with one error line and no exit line.
  const auto stop = [&op](ulo::ResultCode rc, const char* message) {
    op.Failed(rc) << message;
    return op.ReturnWithoutEnd(rc);
  };

  std::shared_ptr<system::storage::DiskProperties> properties;
  if (const ulo::ResultCode rc = disk.GetDiskProperties(properties); rc != 0)
    return stop(rc, "failed to get disk properties");
  if (const ulo::ResultCode rc = IsSupportedDriveType(*properties, reason); rc != 0)
    return stop(rc, "IsSupportedDriveType() failed (drive type unsupported?)");
  if (const ulo::ResultCode rc = IsSupportedSectorSize(*properties, reason); rc != 0)
    return stop(rc, "IsSupportedSectorSize() failed (unsupported sector size?)");
  if (const ulo::ResultCode rc = IsSupportedBusType(*properties, allowFileBackedVirtualDisk, reason); rc != 0)
    return stop(rc, "IsSupportedBusType() failed (unsupported bus type?)");
  if (const ulo::ResultCode rc = layout_checks::IsSupportedPartitioning(disk, *properties, reason); rc != 0)
    return stop(rc, "IsSupportedPartitioning() failed (unsupported partition type?)");

  // Write protection is the one refusal decided here rather than in a helper, so this step sets
  // reason itself.
  bool writeProtected = false;
  if (const ulo::ResultCode rc = properties->IsWriteProtected(writeProtected); rc != 0)
    return stop(rc, "IsWriteProtected() failed");
  if (writeProtected) {
    reason = reject_reason::kWriteProtected;
    return stop(kRejected, "write protected disks unsupported");
  }

  // Looks at every fixed disk in storage, not only the one being checked, so another disk's
  // partitions can refuse this one.
  if (const ulo::ResultCode rc = layout_checks::HasNoIncompatiblePartitionsOnAllFixedDisks(storage, reason); rc != 0)
    return stop(rc, "HasNoIncompatiblePartitionsOnAllFixedDisks failed (has incompatible partitions?)");

  // Only a boot disk asks the boot subsystem whether deployment is allowed, passing the disk
  // number.
  if (diskType == kBootDiskType) {
    if (const ulo::ResultCode rc = boot.CheckIfDeploymentAllowed(disk.GetDiskNumber(), true, reason); rc != 0)
      return stop(rc, "CheckIfDeploymentAllowed failed");
  }
  return op.Return(0);
}

// Holds the boot subsystem for the boot-disk step; the disk and storage come with each call.
class DiskEncryptionSupport final : public IDiskEncryptionSupport {
 public:
  explicit DiskEncryptionSupport(std::shared_ptr<boot::IBootSubsystem> boot) noexcept : boot_(std::move(boot)) {}

  ulo::ResultCode IsDiskEncryptionSupported(std::uint32_t diskType,
                                            const std::shared_ptr<system::storage::DiskObject>& disk,
                                            const std::shared_ptr<system::storage::IStorage>& storage,
                                            bool allowFileBackedVirtualDisk,
                                            std::uint32_t& reason) noexcept override {
    reason = reject_reason::kNone;
    // A null disk or storage, or a null boot subsystem given at creation, returns kInvalidArgument
    // with reason left at kNone.
    if (disk == nullptr || storage == nullptr || boot_ == nullptr) return ulo::result::kInvalidArgument;
    return IsDiskEncryptionSupportedImpl(*disk, *storage, diskType, *boot_, allowFileBackedVirtualDisk, reason);
  }

 private:
  std::shared_ptr<boot::IBootSubsystem> boot_;
};

}  // namespace

// A null boot subsystem is accepted here and refused only when a check is asked for. The new
// object is swapped into support only after a successful allocation, so a failed allocation leaves
// support unchanged.
ulo::ResultCode CreateDiskEncryptionSupport(std::shared_ptr<boot::IBootSubsystem> boot,
                                            std::shared_ptr<IDiskEncryptionSupport>& support) noexcept {
  std::shared_ptr<IDiskEncryptionSupport> created;
  try {
    created = std::make_shared<DiskEncryptionSupport>(std::move(boot));
  } catch (const std::bad_alloc&) {
    return ulo::result::kUnspecifiedError;
  }
  support.swap(created);
  return 0;
}

}  // namespace fde::endpoint
