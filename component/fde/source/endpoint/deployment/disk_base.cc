/*
 * Holds one opened disk of a given type with its geometry, dependencies and disk access layer
 * version, and serves the deployment steps built on it. It computes protected-area sizes, creates
 * empty metadata and a new audit log, and opens boot stream sets and the driver's pre-boot
 * counters. Two objects are created on first use and reused afterwards: the journals info and the
 * aligned sector stream. Only boot disks get pre-boot image, pre-boot log and hibernation-journal
 * sizes. Every dependency is checked for null before use and gives kInvalidArgument when missing.
 */
#include "endpoint/deployment/disk_base.h"

#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/brick_map_params.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/disk/disk_utils.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "metadata/metadata_records.h"

namespace fde::endpoint {
namespace {

// The audit log starts counting its events after this id.
constexpr std::uint64_t kFirstAuditEventId = 1;
// Passed with the storage-created event written right after a new audit storage is made.
constexpr std::uint64_t kStorageCreatedParameter = 1;

// Packs the 16 id bytes into a GUID: bytes 0–3 little-endian into Data1, 4–5 into Data2, 6–7 into
// Data3, and 8–15 copied in order. Example: 01 02 03 04 gives Data1 0x04030201.
platform::GUID ToGuid(const drivers::DiskId& id) noexcept {
  platform::GUID guid{};
  guid.Data1 = static_cast<std::uint32_t>(id[0]) | (static_cast<std::uint32_t>(id[1]) << 8) |
               (static_cast<std::uint32_t>(id[2]) << 16) | (static_cast<std::uint32_t>(id[3]) << 24);
  guid.Data2 = static_cast<std::uint16_t>(id[4] | (id[5] << 8));
  guid.Data3 = static_cast<std::uint16_t>(id[6] | (id[7] << 8));
  for (int i = 0; i < 8; ++i) guid.Data4[i] = id[8 + i];
  return guid;
}

}  // namespace

// Copies the disk handle and basic info out of the OpenedDisk; the caches start empty.
DiskBase::DiskBase(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                   std::shared_ptr<system::storage::DiskObject> diskObject,
                   const EndpointSubsystemDependencies& dependencies, std::uint32_t diskAccessLayerVersion) noexcept
    : diskType_(diskType),
      disk_(disk.disk),
      diskObject_(std::move(diskObject)),
      dependencies_(dependencies),
      basicInfo_(disk.basicInfo),
      diskAccessLayerVersion_(diskAccessLayerVersion) {}

// Releases members in this explicit order: the cached journals info and stream first, then the
// dependencies, the disk object and the disk. This puts the stream built on disk_ ahead of disk_
// itself.
DiskBase::~DiskBase() {
  journalsInfo_.reset();
  sectorStream_.reset();
  dependencies_ = EndpointSubsystemDependencies{};
  diskObject_.reset();
  disk_.reset();
}

// Recomputed from the geometry on each call; nothing is cached.
std::uint32_t DiskBase::BrickSize() const noexcept {
  return disk_access_layer::CalculateBrickSize(basicInfo_.geometry.diskSize, basicInfo_.geometry.sectorSize);
}

// Gives the next multiple of brickSize strictly above 3 sectors + 0x707FF; an exact multiple still
// gains one brick. brickSize must be a power of two. Example: 512-byte sectors and 4096-byte
// bricks give 462335, which rounds to 113 × 4096 = 462848. A brick size of 0 gives 0.
std::uint64_t DiskBase::MinimalMetadataSize(std::uint16_t sectorSize, std::uint32_t brickSize) noexcept {
  const std::uint64_t brick = brickSize;
  return (3ull * sectorSize + 0x707FFull + brick) & ~(brick - 1);
}

// A failed creation leaves the cache empty, so the next call tries again. Later calls reuse the
// first object whatever version it was made with.
ulo::ResultCode DiskBase::CreateJournalsInfoIfNeeded(std::shared_ptr<disk_access_layer::IJournalsInfo>& out) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::CreateJournalsInfoIfNeeded");
  if (!journalsInfo_) {
    std::shared_ptr<disk_access_layer::IJournalsInfo> made;
    ULO_FAIL_IF(op, !dependencies_.diskAccessLayerSubsystem, ulo::result::kInvalidArgument) << "failed to create FT support";
    ULO_RETURN_IF_FAILED(op, dependencies_.diskAccessLayerSubsystem->CreateJournalsInfo(diskAccessLayerVersion_, made))
        << "failed to create FT support";
    journalsInfo_ = std::move(made);
  }
  out = journalsInfo_;
  return op.Return(0);
}

ulo::ResultCode DiskBase::GetBrickMapSize(std::uint32_t& size) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::GetBrickMapSize");
  std::shared_ptr<disk_access_layer::IJournalsInfo> info;
  ULO_RETURN_IF_FAILED(op, CreateJournalsInfoIfNeeded(info)) << "failed to create journals info";
  // The size comes from disk size, brick size and sector size.
  size = info->GetBrickMapSize(basicInfo_.geometry.diskSize, BrickSize(), basicInfo_.geometry.sectorSize);
  return op.Return(0);
}

ulo::ResultCode DiskBase::CalcAdvisedJournalSizes(std::uint64_t& brickMapJournalSize,
                                                  std::uint64_t& userDataJournalSize, std::uint64_t limit) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::CalcAdvisedJournalSizes");
  std::shared_ptr<disk_access_layer::IJournalsInfo> info;
  ULO_RETURN_IF_FAILED(op, CreateJournalsInfoIfNeeded(info)) << "failed to create journals info";
  // `limit` is passed through unchanged.
  info->CalcAdvisedJournalSizes(basicInfo_.geometry.diskSize, basicInfo_.geometry.sectorSize, limit,
                                brickMapJournalSize, userDataJournalSize);
  return op.Return(0);
}

// `sizes` is reset first and filled only at the end, so any failure leaves it all zero.
// `parameters`, though, is written before the image size is calculated and can be set even when
// the call fails.
ulo::ResultCode DiskBase::ComputeProtectedAreasSizeImpl(deployment_support::ProtectedAreasSizes& sizes,
                                                        boot::PbeImageSizes* parameters) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::ComputeProtectedAreasSizeImpl");
  sizes = deployment_support::ProtectedAreasSizes{};
  std::uint64_t prebootImage = 0;
  std::uint64_t prebootLog = 0;
  std::uint64_t hiber = 0;
  // Only the boot disk sizes the pre-boot image, log and hibernation journal; other disks keep 0
  // for all three.
  if (diskType_ == kDiskTypeBoot) {
    std::uint32_t brickMapSize = 0;
    ULO_RETURN_IF_FAILED(op, GetBrickMapSize(brickMapSize)) << "Failed to get brick map size";
    const boot::PbeImageSizes made{kPrebootImageVolumeBytes, brickMapSize};
    if (parameters != nullptr) *parameters = made;
    std::uint32_t imageSize = 0;
    ULO_FAIL_IF(op, !dependencies_.bootSubsystem, ulo::result::kInvalidArgument) << "Error calculating preboot image size";
    ULO_RETURN_IF_FAILED(op, dependencies_.bootSubsystem->CalculatePrebootImageSize(basicInfo_.geometry.sectorSize,
                                                                                     &made, imageSize))
        << "Error calculating preboot image size";
    op.Note() << "PBE asks for " << imageSize << " bytes for image";
    prebootImage = imageSize;
    prebootLog = kPrebootLogBytes;
    hiber = kDumpSectorsJournalHiberBytes;
  }
  std::uint32_t auditLogSize = 0;
  ULO_FAIL_IF(op, !dependencies_.auditSubsystem, ulo::result::kInvalidArgument) << "Failed to get maximum audit log size";
  ULO_RETURN_IF_FAILED(op, dependencies_.auditSubsystem->GetMaximumAuditEventLogSize(&auditLogSize))
      << "Failed to get maximum audit log size";
  const std::uint64_t metadataSize = MinimalMetadataSize(basicInfo_.geometry.sectorSize, BrickSize());
  std::uint64_t brickMapJournal = 0;
  std::uint64_t userDataJournal = 0;
  ULO_RETURN_IF_FAILED(op, CalcAdvisedJournalSizes(brickMapJournal, userDataJournal, 0xFFFFFFFFull))
      << "failed to calc advised journal sizes";
  op.Note() << "Minimal metadata size: " << metadataSize << " bytes";
  sizes.mbr = basicInfo_.geometry.sectorSize;
  // All three metadata copies get the same size, and so do both brick map journals; the remapped
  // area is always 0.
  sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = metadataSize;
  sizes.auditLog = auditLogSize;
  sizes.brickMapJournal1 = sizes.brickMapJournal2 = brickMapJournal;
  sizes.userDataJournal = userDataJournal;
  sizes.dumpSectorsJournalHiber = hiber;
  sizes.prebootImage = prebootImage;
  sizes.prebootLog = prebootLog;
  sizes.remappedArea = 0;
  return op.Return(0);
}

// Admits only fixed secondary and removable disks, and produces no image parameters.
ulo::ResultCode DiskBase::ComputeProtectedAreasSize(deployment_support::ProtectedAreasSizes& sizes) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::ComputeProtectedAreasSize");
  ULO_FAIL_IF(op, diskType_ != kDiskTypeFixedSecondary && diskType_ != kDiskTypeRemovable, ulo::result::kInvalidArgument)
      << "Invalid disk type: " << diskType_;
  ULO_RETURN_IF_FAILED(op, ComputeProtectedAreasSizeImpl(sizes, nullptr))
      << "Failed to compute protected areas size for non-bootable disk";
  return op.Return(0);
}

// Admits only the boot disk; `parameters` receives the image sizes used for the pre-boot image.
ulo::ResultCode DiskBase::ComputeProtectedAreasSize(deployment_support::ProtectedAreasSizes& sizes,
                                                    boot::PbeImageSizes& parameters) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::ComputeProtectedAreasSize");
  ULO_FAIL_IF(op, diskType_ != kDiskTypeBoot, ulo::result::kInvalidArgument) << "Invalid disk type: " << diskType_;
  return op.Return(ComputeProtectedAreasSizeImpl(sizes, &parameters));
}

// Turns the byte extents of the image and log areas into sectors. Example: offset 1,048,576 with
// 512-byte sectors gives sector 2048. A sector size of 0 is treated as 1, so the division cannot
// fault.
void DiskBase::GetPrebootImageLayout(const metadata::UnencryptedAreas& areas, const boot::PbeImageSizes& parameters,
                                     PrebootImageLayout& layout) const noexcept {
  const std::uint64_t sector = basicInfo_.geometry.sectorSize == 0 ? 1 : basicInfo_.geometry.sectorSize;
  const metadata::UnencryptedArea image = areas.GetArea(metadata::predefined_area::PrebootImage);
  const metadata::UnencryptedArea log = areas.GetArea(metadata::predefined_area::PrebootLog);
  layout.image = Extent{image.location.offset / sector, image.location.length / sector};
  layout.bootLog = Extent{log.location.offset / sector, log.location.length / sector};
  layout.parameters = parameters;
}

// The disk size info spans the whole disk, with the current brick size. The custom MBR is stored
// as the backup MBR. Each MBR copy can throw bad_alloc, turned into kOutOfMemory with its own
// message.
ulo::ResultCode DiskBase::CreateNewEmptyMetadata(const std::shared_ptr<streams::ISectorStream>& stream,
                                                 const mbr::DiskTag& tag, const metadata::UnencryptedAreas& areas,
                                                 std::shared_ptr<metadata::IMetadata>& out,
                                                 std::span<const std::uint8_t> originalMbr,
                                                 std::span<const std::uint8_t> customMbr) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::CreateNewEmptyMetadata");
  metadata::InitialState state;
  const std::uint64_t diskSize = basicInfo_.geometry.diskSize;
  state.diskSizeInfo = metadata::DiskSizeInfo(0, diskSize, BrickSize(), diskSize);
  state.unencryptedAreas = areas;
  state.diskAccessLayerVersionInfo = diskAccessLayerVersion_;
  try {
    state.originalMbr.assign(originalMbr.begin(), originalMbr.end());
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to copy original MBR";
  }
  try {
    state.backupMbr.assign(customMbr.begin(), customMbr.end());
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to copy custom MBR";
  }
  ULO_FAIL_IF(op, !dependencies_.metadataSubsystem, ulo::result::kInvalidArgument) << "failed to create metadata";
  ULO_RETURN_IF_FAILED(op, dependencies_.metadataSubsystem->Create(stream, tag, state, &out))
      << "failed to create metadata";
  return op.Return(0);
}

// Opens the audit area through the metadata, creates storage keyed by the disk id as a GUID with
// the first event id, then writes the storage-created event through a new writer. The steps run in
// that order; a failure stops the rest.
ulo::ResultCode DiskBase::CreateNewAuditLog(const drivers::DiskId& diskId,
                                            const std::shared_ptr<streams::ISectorStream>& stream,
                                            metadata::IMetadata& metadata) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::CreateNewAuditLog");
  std::shared_ptr<streams::ISectorStream> audit;
  ULO_RETURN_IF_FAILED(op, metadata::OpenAuditlogStreamSet(stream, metadata, audit)) << "failed to open audit stream set";
  ULO_FAIL_IF(op, !dependencies_.auditSubsystem, ulo::result::kInvalidArgument) << "failed to create audit storage";
  const platform::GUID guid = ToGuid(diskId);
  const std::uint64_t firstEventId = kFirstAuditEventId;
  ULO_RETURN_IF_FAILED(op, dependencies_.auditSubsystem->CreateNewStorage(&guid, &firstEventId, *audit))
      << "failed to create audit storage";
  std::shared_ptr<audit::IEventWriter> writer;
  ULO_RETURN_IF_FAILED(op, dependencies_.auditSubsystem->GetAuditEventWriter(audit, &writer))
      << "failed to create audit writer";
  ULO_RETURN_IF_FAILED(op, writer->PutStorageCreatedEvent(kStorageCreatedParameter))
      << "Failed to put storage created event";
  return op.Return(0);
}

// Created once from disk_ and shared by every later caller; a failed creation leaves the cache
// empty.
ulo::ResultCode DiskBase::OpenSectorDiskStream(std::shared_ptr<streams::ISectorStream>& out) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::OpenSectorDiskStream");
  if (!sectorStream_) {
    std::shared_ptr<streams::ISectorStream> made;
    ULO_RETURN_IF_FAILED(op, drivers::helpers::CreateAlignedDiskStream(disk_, ::GetTracer(), made))
        << "failed to create disk stream";
    sectorStream_ = std::move(made);
  }
  out = sectorStream_;
  return op.Return(0);
}

// The metadata is opened anew on each call, while the sector stream comes from the cache.
ulo::ResultCode DiskBase::GetBootStreamSet(metadata::BootStreamSet& out) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::GetBootStreamSet");
  std::shared_ptr<metadata::IMetadata> metadata;
  ULO_RETURN_IF_FAILED(op, utils::OpenMetadataImpl(dependencies_, disk_, metadata)) << "failed to open metadata";
  std::shared_ptr<streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, OpenSectorDiskStream(stream)) << "failed to open sector stream";
  ULO_RETURN_IF_FAILED(op, metadata::OpenBootStreamSet(stream, *metadata, out)) << "failed to get boot stream set";
  return op.Return(0);
}

// Opens the driver's global functions anew on each call, then asks for the pre-boot disk filter
// counters.
ulo::ResultCode DiskBase::SendDriverCommandToGetPrebootPerformanceStats(PrebootPerformanceStats& stats) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::SendDriverCommandToGetPrebootPerformanceStats");
  std::shared_ptr<drivers::IDriver> driver;
  ULO_FAIL_IF(op, !dependencies_.driversSubsystem, ulo::result::kInvalidArgument) << "OpenDriverGlobalFunctions failed";
  ULO_RETURN_IF_FAILED(op, dependencies_.driversSubsystem->OpenDriverGlobalFunctions(driver))
      << "OpenDriverGlobalFunctions failed";
  ULO_RETURN_IF_FAILED(op, driver->GetPrebootDiskFilterStats(stats)) << "GetPrebootDiskFilterStats() failed";
  return op.Return(0);
}

}  // namespace fde::endpoint
