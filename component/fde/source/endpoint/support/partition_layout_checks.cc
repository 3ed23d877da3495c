/*
 * Decides whether a disk's partitioning can carry pre-boot encryption, and searches all fixed
 * disks for partitions that rule it out. IsSupportedPartitioning is the entry point: after quick
 * property checks it drops volumes that have no real place on the disk, then hands the remaining
 * list to the MBR or GPT check. The MBR path splits into a partition-table case and a whole-disk
 * file-system case. Both table cases parse the disk themselves and require each of Windows's
 * volumes to coincide with a parsed partition. Every function traces through its own
 * DetailedOperation or Function and writes `reason` only when it rejects.
 */
#include "endpoint/support/partition_layout_checks.h"

#include <cstring>
#include <limits>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/support/disk_encryption_support.h"
#include "endpoint/support/trace_numbers.h"
#include "platform/volume.h"

namespace fde::endpoint::layout_checks {
namespace {

using ulo::trace::DetailedOperation;
using ulo::trace::Function;
namespace level = ulo::trace_level;

// Pastes the given name after a fixed namespace prefix by literal concatenation, giving the trace
// name each operation reports. The tests match trace lines on these names, so changing the prefix
// changes what they look for.
#define LAYOUT_CHECK(name) "fde::endpoint::`anonymous-namespace'::" name

// The result every rejection returns, always paired with a non-zero `reason`, and distinct from
// the negative codes of failed queries.
constexpr ulo::ResultCode kRejected = 1;
// Inclusive bound: a system disk with 10 EBRs passes and one with 11 is rejected with reason 8.
// Non-system disks have no bound.
constexpr std::uint32_t kMaxEbrsOnSystemDisk = 10;
// Only this code from GetFirstDataSectorOffset counts as the volume lacking a retrieval-pointer
// base. Every other failure is treated as support.
constexpr ulo::ResultCode kRetrievalPointerBaseUnsupported = ulo::result::kNotSupported;

// A rejection: one error line with the text, reason set, result 1 and no exit line.
ulo::trace::Line Reject(DetailedOperation& op, std::uint32_t& reason, std::uint32_t code,
                        std::uint32_t line = __builtin_LINE()) noexcept {
  // The default argument __builtin_LINE() is evaluated at the call site, so the error line carries
  // the caller's line. Callers stream their text into the returned line, then use the comma
  // operator to return kRejected.
  reason = code;
  op.ReturnWithoutEnd(kRejected);
  return op.Failed(kRejected, level::kError, line);
}

// A volume's single extent, zeroed before the query so a failure never leaves stale data.
ulo::ResultCode QueryExtent(const VolumeObject& volume, Extent& extent) noexcept {
  extent = Extent{};
  // Callers treat a failure here as the volume having no single extent. The test volume spread
  // over two extents takes this path.
  return volume.GetSingleDiskExtent(extent);
}

// Raw 16-byte comparison, so both sides must be in the same stored byte order. The header's
// constants are kept in that order.
bool SameGuid(const Guid16& a, const Guid16& b) noexcept { return std::memcmp(a.data(), b.data(), 16) == 0; }

// Shared body of both ValidatePartitionsAgainstVolumes overloads. Any list whose elements have
// `extent.offset` and `extent.length` will do. It sets reason 6 only when it rejects.
template <class PartitionList>
ulo::ResultCode ValidateAgainstVolumes(const PartitionList& partitions, const VolumeList& volumes,
                                       std::uint32_t& reason) noexcept {
  DetailedOperation op(LAYOUT_CHECK("ValidatePartitionsAgainstVolumes"));
  op.Note() << "Partition count: " << static_cast<std::uint64_t>(partitions.size());
  op.Note() << "Volume count: " << static_cast<std::uint64_t>(volumes.size());
  // Counts are compared before any extent is read. Example: one parsed partition against two
  // volumes rejects here with reason 6.
  if (partitions.size() < volumes.size()) {
    reason = reject_reason::kMbrLayout;
    return op.Failed(kRejected) << "the count of discovered partitions(" << static_cast<std::uint64_t>(partitions.size())
                                << ") is less than the count of volumes(" << static_cast<std::uint64_t>(volumes.size())
                                << ")",
           kRejected;
  }
  for (const auto& volume : volumes) {
    Extent extent;
    // A volume whose extent cannot be read is traced and passed over, so it can never cause a
    // rejection here.
    if (const ulo::ResultCode rc = QueryExtent(*volume, extent); rc != 0) {
      op.Failed(rc) << "VolumeObject::GetExtent() failed";
      continue;
    }
    bool matched = false;
    // A match needs both offset and length equal, in bytes. Example: a volume at 0x100200 of
    // length 0x100000 does not match a partition at 0x100000 of the same length.
    for (const auto& partition : partitions)
      if (partition.extent.offset == extent.offset && partition.extent.length == extent.length) matched = true;
    // The first unmatched volume decides; later volumes are not examined.
    if (!matched) {
      reason = reject_reason::kMbrLayout;
      op.Failed(kRejected) << "no partition matches volume \"" << volume->GetName() << "\" volumeExtent:"
                           << ExtentText(extent);
      return kRejected;
    }
  }
  op.End(0);
  return 0;
}

}  // namespace

bool IsFsctlGetRetrievalPointerBaseSupported(VolumeObject& volume) noexcept {
  const Function fn(LAYOUT_CHECK("IsFsctlGetRetrievalPointerBaseSupported"));
  std::uint64_t offset = 0;
  const ulo::ResultCode rc = volume.GetFirstDataSectorOffset(offset);
  // Success means the file system answers the query.
  if (rc == 0) return true;
  if (rc == kRetrievalPointerBaseUnsupported) return false;
  // Any other failure says nothing about the file system: the volume is kept.
  fn.Failed(rc) << "VolumeObject::GetFirstDataSectorOffset(\"" << volume.GetName() << "\") failed";
  return true;
}

bool IsVolumeStorageDeviceTypeVirtual(VolumeObject& volume) noexcept {
  const Function fn(LAYOUT_CHECK("IsVolumeStorageDeviceTypeVirtual"));
  bool isVirtual = false;
  if (const ulo::ResultCode rc = volume.CheckIfVirtual(isVirtual); rc != 0) {
    fn.Failed(rc) << "VolumeObject::CheckIfVirtual(\"" << volume.GetName() << "\") failed";
    // A failed query counts as not virtual, which on its own never makes a volume skipped.
    return false;
  }
  return isVirtual;
}

bool ShouldVolumeBeSkipped(VolumeObject& volume, const Extent& extent) noexcept {
  const Function fn(LAYOUT_CHECK("ShouldVolumeBeSkipped"));
  // All three facts are gathered (and traced) even when the first already decides.
  const bool isEmptyVolumeExtent = extent.length == 0;
  const bool isFsctlGetRetrievalPointerBaseSupported = IsFsctlGetRetrievalPointerBaseSupported(volume);
  const bool isVolumeStorageDeviceTypeVirtual = IsVolumeStorageDeviceTypeVirtual(volume);
  fn.Note() << "Volume: \"" << volume.GetName() << "\", isEmptyVolumeExtent: " << (isEmptyVolumeExtent ? 1u : 0u)
            << ", isFsctlGetRetrievalPointerBaseSupported: " << (isFsctlGetRetrievalPointerBaseSupported ? 1u : 0u)
            << ", isVolumeStorageDeviceTypeVirtual: " << (isVolumeStorageDeviceTypeVirtual ? 1u : 0u);
  // Skipped only when the extent is empty and the volume either lacks a retrieval-pointer base or
  // is virtual. Example: length 0 on an NTFS volume that answers the query and is not virtual
  // gives false. That volume stays and later fails to match any partition.
  return isEmptyVolumeExtent && (!isFsctlGetRetrievalPointerBaseSupported || isVolumeStorageDeviceTypeVirtual);
}

ulo::ResultCode IsSupportedPartitioning(DiskObject& disk, IDiskProperties& properties, std::uint32_t& reason) noexcept {
  DetailedOperation op(LAYOUT_CHECK("IsSupportedPartitioning"));
  op.Begin();
  try {
    bool hasPartitions = false;
    // Order decides which reason is reported: no partitions (7), then dynamic (9), then no volumes
    // (7). All three come from properties, before anything is parsed.
    ULO_RETURN_IF_FAILED(op, properties.HasPartitions(hasPartitions)) << "HasPartitions() failed";
    if (!hasPartitions) return Reject(op, reason, reject_reason::kNoPartitionsOrVolumes) << "Disk without partitions unsupported", kRejected;

    bool isDynamic = false;
    // The LDM type is matched as an MBR type byte or a GPT type GUID, as the tests show. A dynamic
    // disk of either style is therefore rejected here, before IsSupportedGptLayout's own LDM scan
    // can be reached.
    ULO_RETURN_IF_FAILED(op, properties.HasPartitionsOfType(kWindowsLdm, isDynamic))
        << "Could not check whether disk has dynamic partitions";
    if (isDynamic) return Reject(op, reason, reject_reason::kDynamicDisk) << "Dynamic disks (Windows LDM) unsupported.", kRejected;

    // A reference into the disk's own list. The filtered copy below is what the layout checks see.
    const VolumeList& all = disk.GetVolumes();
    if (all.empty()) return Reject(op, reason, reject_reason::kNoPartitionsOrVolumes) << "Disk without volumes unsupported", kRejected;

    // Volumes Windows lists without a place on the disk (an empty extent on a volume that
    // has no file-system layout of its own, or a virtual device) are left out of the match.
    VolumeList volumes;
    for (const auto& volume : all) {
      Extent extent;
      // A volume whose extent cannot be read is kept, so the later match still counts it.
      // ValidatePartitionsAgainstVolumes then passes it over if its extent is still unreadable.
      if (const ulo::ResultCode rc = QueryExtent(*volume, extent); rc != 0) {
        op.ResultNote(rc) << "VolumeObject::GetExtent(\"" << volume->GetName() << "\") failed";
        volumes.push_back(volume);
        continue;
      }
      system::storage::String fileSystem;
      // The file-system name is used only in the trace line below, and a failure to read it still
      // keeps the volume. ShouldVolumeBeSkipped is reached only after both queries succeed.
      if (const ulo::ResultCode rc = volume->GetFileSystemName(fileSystem); rc != 0) {
        op.ResultNote(rc) << "VolumeObject::GetFileSystemName(\"" << volume->GetName() << "\") failed";
        volumes.push_back(volume);
        continue;
      }
      const bool skip = ShouldVolumeBeSkipped(*volume, extent);
      if (auto line = op.Note(); line) {
        line << "volume: \"" << volume->GetName() << "\" offset:" << Hex64{extent.offset}
             << ", length:" << Hex64{extent.length} << ", file system: \"" << fileSystem << "\"";
        if (skip) line << ", ***TO BE SKIPPED***";
      }
      if (!skip) volumes.push_back(volume);
    }

    system::storage::PartitioningStyle style = system::storage::PartitioningStyle::Unknown;
    ULO_RETURN_IF_FAILED(op, properties.GetPartitioningStyle(style)) << "IDiskProperties::GetPartitioningStyle() failed";
    if (style == system::storage::PartitioningStyle::Mbr) {
      // On a non-zero result the sub-check has already set `reason` if it rejected. Its code
      // passes through unchanged, whether 1 or negative.
      const ulo::ResultCode rc = IsSupportedMbrLayout(disk, volumes, properties, reason);
      if (rc != 0) {
        op.Failed(rc, level::kAlways) << "IsSupportedMbrLayout() rejected the disk";
        return op.ReturnWithoutEnd(rc);
      }
    } else if (style == system::storage::PartitioningStyle::Gpt) {
      const ulo::ResultCode rc = IsSupportedGptLayout(disk, volumes, properties, reason);
      if (rc != 0) {
        op.Failed(rc, level::kAlways) << "IsSupportedGptLayout() rejected the disk";
        return op.ReturnWithoutEnd(rc);
      }
    } else {
      // Any other style, Unknown included, rejects with reason 5. Unlike Reject, this branch
      // writes no error line.
      reason = reject_reason::kPartitionStyle;
      return op.ReturnWithoutEnd(kRejected);
    }
    return op.Return(0);
  } catch (...) {
    // The function is noexcept, so any exception, such as one from growing the filtered list, ends
    // here. Whatever was thrown is reported as out of memory.
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to copy the volume list";
  }
}

ulo::ResultCode IsSupportedMbrLayout(DiskObject& disk, const VolumeList& volumes, IDiskProperties& properties,
                                     std::uint32_t& reason) noexcept {
  DetailedOperation op(LAYOUT_CHECK("IsSupportedMbrLayout"));
  op.Begin();
  bool hasExtendedPartition = false;
  ULO_RETURN_IF_FAILED(op, properties.HasExtendedPartition(hasExtendedPartition)) << "HasExtendedPartition() failed";

  // Starts above any real offset and with length 0, so the loop keeps the lowest-offset volume
  // among those with a non-zero length. A length still 0 afterwards means no volume had one.
  Extent firstVolumeArea{std::numeric_limits<std::uint64_t>::max(), 0};
  for (const auto& volume : volumes) {
    Extent extent;
    // Unreadable extents drop out of this search only; such volumes still count in volumes.size()
    // below.
    if (const ulo::ResultCode rc = QueryExtent(*volume, extent); rc != 0) {
      op.Failed(rc) << "VolumeObject::GetExtent() failed";
      continue;
    }
    if (extent.length > 0 && extent.offset < firstVolumeArea.offset) firstVolumeArea = extent;
  }
  if (firstVolumeArea.length == 0)
    return Reject(op, reason, reject_reason::kNoPartitionsOrVolumes) << "Drive not formatted (firstVolumeArea of zero length)", kRejected;

  // A first volume after byte 0 leaves room for a partition table in front of it. Example: the
  // test MBR boot disk has its first partition at sector 2048, offset 0x100000, so it takes this
  // path.
  if (firstVolumeArea.offset != 0) {
    op.Note() << "MBR based drive";
    const ulo::ResultCode rc = IsSupportedNondegenerateMbrLayout(disk, volumes, properties, hasExtendedPartition, reason);
    if (rc != 0) {
      op.Failed(rc) << "IsSupportedNondegenerateMbrLayout() failed or rejected the layout.";
      return op.ReturnWithoutEnd(rc);
    }
    return op.Return(0);
  }
  // A volume begins at the disk's first byte: a file system without a partition table.
  if (volumes.size() != 1)
    return Reject(op, reason, reject_reason::kMbrLayout) << "Detected VBR based drive that has multiple volumes", kRejected;
  op.Note() << "VBR based drive";
  // Example: mkfs.fat run on a whole 8 MiB image puts its one volume at offset 0. Such a disk
  // passes only when it is removable; otherwise it gets reason 6.
  if (properties.GetDriveType() != platform::DRIVE_REMOVABLE)
    return Reject(op, reason, reject_reason::kMbrLayout) << "Detected VBR based drive that Windows reports as non-removable", kRejected;
  // Windows reporting an extended partition contradicts a disk that starts with a file system.
  if (hasExtendedPartition)
    return Reject(op, reason, reject_reason::kMbrLayout) << "Detected VBR based drive while Windows sees EBR(s)", kRejected;
  return op.Return(0);
}

ulo::ResultCode IsSupportedNondegenerateMbrLayout(DiskObject& disk, const VolumeList& volumes,
                                                  IDiskProperties& properties, bool windowsSeesExtendedPartition,
                                                  std::uint32_t& reason) noexcept {
  DetailedOperation op(LAYOUT_CHECK("IsSupportedNondegenerateMbrLayout"));
  op.Begin();
  system::storage::mbr::EbrList ebrs;
  system::storage::mbr::PartitionList partitions;
  // The table is read from the disk itself, independently of what Windows reports, so the two
  // views can be compared below.
  ULO_RETURN_IF_FAILED(op, system::storage::mbr::ParseMbrPartitionsAndEbrList(disk.tracer(), disk, ebrs, partitions, false))
      << "FillMbrPartitionsAndEbrList() failed";
  for (const auto& partition : partitions)
    op.Note() << "partition type:" << ulo::trace::HexByte(partition.type) << ", offset:" << Hex64{partition.extent.offset}
              << ", length:" << Hex64{partition.extent.length} << ", volume offset in sectors: "
              << Hex64{partition.volumeDataOffset};

  // Both directions are checked: Windows's extended-partition flag must agree with whether any EBR
  // was parsed, otherwise reason 6.
  if (windowsSeesExtendedPartition && ebrs.empty())
    return Reject(op, reason, reject_reason::kMbrLayout) << "Windows sees EBR(s) while we do not.", kRejected;
  if (!windowsSeesExtendedPartition && !ebrs.empty())
    return Reject(op, reason, reject_reason::kMbrLayout) << "We see EBR(s) while Windows does not.", kRejected;

  // Partitions are matched to volumes only after the two views agree. This overload sets reason 6
  // when it rejects.
  if (const ulo::ResultCode rc = ValidatePartitionsAgainstVolumes(partitions, volumes, reason); rc != 0) {
    op.Failed(rc) << "ValidatePartitionsAgainstVolumes() failed (EBR layout of the disk not supported?)";
    return op.ReturnWithoutEnd(rc);
  }

  // Given the agreement checks above, this branch runs exactly when EBRs were parsed.
  if (windowsSeesExtendedPartition) {
    bool isSystemDisk = false;
    ULO_RETURN_IF_FAILED(op, properties.IsSystemDisk(isSystemDisk)) << "IsSystemBootDisk() failed";
    // The pre-boot environment walks a bounded EBR chain on the disk it starts Windows from.
    if (isSystemDisk && ebrs.size() > kMaxEbrsOnSystemDisk)
      return Reject(op, reason, reject_reason::kTooManyEbrs)
                 << "EBR list too long: " << static_cast<std::uint64_t>(ebrs.size()) << " items",
             kRejected;
  }
  return op.Return(0);
}

ulo::ResultCode IsSupportedGptLayout(DiskObject& disk, const VolumeList& volumes, IDiskProperties& properties,
                                     std::uint32_t& reason) noexcept {
  DetailedOperation op(LAYOUT_CHECK("IsSupportedGptLayout"));
  op.Begin();
  system::storage::gpt::PartitionList partitions;
  // Parsed from the disk as in the MBR case. Each entry keeps its type GUID for the scans below.
  ULO_RETURN_IF_FAILED(op, system::storage::gpt::ParseGptPartitions(disk.tracer(), disk, partitions))
      << "FillGptPartitions() failed";
  for (const auto& partition : partitions)
    op.Note() << "partition type:" << ulo::trace::Guid(partition.typeGuid.data()) << ", offset:"
              << Hex64{partition.extent.offset} << ", length:" << Hex64{partition.extent.length}
              << ", volume offset in sectors: " << Hex64{partition.volumeDataOffset};

  // Volume matching comes before the type scans, so a mismatched volume reports reason 6 even when
  // an ESP count or a type would also reject.
  if (const ulo::ResultCode rc = ValidatePartitionsAgainstVolumes(partitions, volumes, reason); rc != 0) {
    op.Failed(rc) << "ValidatePartitionsAgainstVolumes() failed";
    return op.ReturnWithoutEnd(rc);
  }

  // ESPs are counted on every disk but matter only on the system disk. A data disk with two ESPs
  // passes; the boot disk with two is rejected with reason 5.
  std::uint64_t espCount = 0;
  for (const auto& partition : partitions)
    if (SameGuid(partition.typeGuid, kEfiSystemPartitionGuid)) ++espCount;
  bool isSystemDisk = false;
  ULO_RETURN_IF_FAILED(op, properties.IsSystemDisk(isSystemDisk)) << "IsSystemDisk() failed";
  // The pre-boot loader is installed on the one EFI system partition of the system disk.
  if (isSystemDisk && espCount != 1)
    return Reject(op, reason, reject_reason::kPartitionStyle) << "Unsupported ESP number: " << espCount, kRejected;

  // The first partition in list order of either type decides the reason. These scans run after the
  // ESP check, so a system disk failing both reports 5.
  for (const auto& partition : partitions) {
    if (SameGuid(partition.typeGuid, kLdmMetadataGuid))
      return Reject(op, reason, reject_reason::kDynamicDisk) << "Dynamic disk metadata partition suddenly detected.", kRejected;
    if (SameGuid(partition.typeGuid, kStorageSpacesGuid))
      return Reject(op, reason, reject_reason::kStorageSpaces) << "Storage Spaces partition suddenly detected.", kRejected;
  }
  return op.Return(0);
}

ulo::ResultCode ValidatePartitionsAgainstVolumes(const system::storage::mbr::PartitionList& partitions,
                                                 const VolumeList& volumes, std::uint32_t& reason) noexcept {
  return ValidateAgainstVolumes(partitions, volumes, reason);
}

ulo::ResultCode ValidatePartitionsAgainstVolumes(const system::storage::gpt::PartitionList& partitions,
                                                 const VolumeList& volumes, std::uint32_t& reason) noexcept {
  return ValidateAgainstVolumes(partitions, volumes, reason);
}

ulo::ResultCode HasNoIncompatiblePartitionsOnAllFixedDisks(system::storage::IStorage& storage,
                                                           std::uint32_t& reason) noexcept {
  DetailedOperation op(LAYOUT_CHECK("HasNoIncompatiblePartitionsOnAllFixedDisks"));
  op.Begin();
  ulo::types::vector_t<std::shared_ptr<DiskObject>> disks;
  // Every disk the storage lists is examined, not only the one in question. The first failed query
  // aborts the whole search with its code.
  ULO_RETURN_IF_FAILED(op, storage.EnumerateDisks(disks)) << "Failed to enumerate disks";
  for (const auto& disk : disks) {
    op.Note() << "Checking disk " << disk->GetName();
    std::shared_ptr<system::storage::DiskProperties> properties;
    ULO_RETURN_IF_FAILED(op, disk->GetDiskProperties(properties)) << "Could not get disk properties";
    // Removable disks are never searched, so an ExpressCache partition on one does not reject.
    if (properties->GetDriveType() == platform::DRIVE_REMOVABLE) {
      op.Note() << "Skipping removable disk";
      continue;
    }
    bool found = false;
    // On each disk Rapid Start is checked before ExpressCache, and disks are visited in
    // enumeration order.
    ULO_RETURN_IF_FAILED(op, properties->HasPartitionsOfType(kIntelRapidStart, found))
        << "Could not check whether disk has Intel Rapid Start partitions";
    if (found)
      return Reject(op, reason, reject_reason::kRapidStart)
                 << "Intel (R) Rapid Start Technology hibernation partition detected.",
             kRejected;
    ULO_RETURN_IF_FAILED(op, properties->HasPartitionsOfType(kExpressCache, found))
        << "Could not check whether disk has ExpressCache partitions";
    if (found) return Reject(op, reason, reject_reason::kExpressCache) << "ExpressCache partition detected.", kRejected;
  }
  return op.Return(0);
}

}  // namespace fde::endpoint::layout_checks
