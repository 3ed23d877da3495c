#pragma once
// The base of every per-disk endpoint operation: one disk's views (the drivers' disk, the
// storage disk object, its basic information) with the endpoint's dependencies, the sizing
// rules of the protected areas and the builders of a disk's new on-disk structures.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "boot/image/pbe_image_parameters.h"
#include "deployment_support/area_records/protected_areas_sizes.h"
#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "metadata/boot_stream_set.h"
#include "metadata/imetadata.h"
#include "metadata/unencrypted_areas.h"
#include "streams/sector_stream.h"
#include "system/storage/disk_object.h"

namespace fde::endpoint {

// Disk types of the endpoint's per-disk objects.
inline constexpr std::uint32_t kDiskTypeUnclassified = 1;
inline constexpr std::uint32_t kDiskTypeBoot = 2;
inline constexpr std::uint32_t kDiskTypeFixedSecondary = 3;
inline constexpr std::uint32_t kDiskTypeRemovable = 4;

// The volume size the pre-boot image asks for (two such volumes make its FAT volume).
inline constexpr std::uint32_t kPrebootImageVolumeBytes = 0x3200000;
inline constexpr std::uint64_t kPrebootLogBytes = 0x500000;
inline constexpr std::uint64_t kDumpSectorsJournalHiberBytes = 0xC00;

// Where the pre-boot image and its boot log lie, in sectors, with the image parameters.
struct PrebootImageLayout {
  Extent image{};
  Extent bootLog{};
  boot::PbeImageSizes parameters{};

  // The boot subsystem's view of the layout; it points at `parameters`, so it lives no
  // longer than this record.
  boot::PbeImageParameters ForBootSubsystem() const noexcept {
    return boot::PbeImageParameters{image.offset, image.length, bootLog.offset, bootLog.length, &parameters};
  }
};

// Pre-boot performance statistics: ticks per ms, total ticks, crypto ticks, disk ticks,
// crypto bytes, disk bytes.
using PrebootPerformanceStats = drivers::PrebootDiskFilterStats;

class DiskBase {
 public:
  virtual ~DiskBase();
  DiskBase(const DiskBase&) = delete;
  DiskBase& operator=(const DiskBase&) = delete;

  std::uint32_t diskType() const noexcept { return diskType_; }
  const EndpointSubsystemDependencies& dependencies() const noexcept { return dependencies_; }

  ulo::ResultCode GetBrickMapSize(std::uint32_t& size) noexcept;
  ulo::ResultCode CalcAdvisedJournalSizes(std::uint64_t& brickMapJournalSize, std::uint64_t& userDataJournalSize,
                                          std::uint64_t limit) noexcept;
  ulo::ResultCode CreateJournalsInfoIfNeeded(std::shared_ptr<disk_access_layer::IJournalsInfo>& out) noexcept;
  // Non-bootable disks (types 3 and 4).
  ulo::ResultCode ComputeProtectedAreasSize(deployment_support::ProtectedAreasSizes& sizes) noexcept;
  // The boot disk (type 2).
  ulo::ResultCode ComputeProtectedAreasSize(deployment_support::ProtectedAreasSizes& sizes,
                                            boot::PbeImageSizes& parameters) noexcept;
  ulo::ResultCode ComputeProtectedAreasSizeImpl(deployment_support::ProtectedAreasSizes& sizes,
                                                boot::PbeImageSizes* parameters) noexcept;
  void GetPrebootImageLayout(const metadata::UnencryptedAreas& areas, const boot::PbeImageSizes& parameters,
                             PrebootImageLayout& layout) const noexcept;
  ulo::ResultCode CreateNewEmptyMetadata(const std::shared_ptr<streams::ISectorStream>& stream,
                                         const mbr::DiskTag& tag, const metadata::UnencryptedAreas& areas,
                                         std::shared_ptr<metadata::IMetadata>& out,
                                         std::span<const std::uint8_t> originalMbr,
                                         std::span<const std::uint8_t> customMbr) noexcept;
  ulo::ResultCode CreateNewAuditLog(const drivers::DiskId& diskId, const std::shared_ptr<streams::ISectorStream>& stream,
                                    metadata::IMetadata& metadata) noexcept;
  ulo::ResultCode OpenSectorDiskStream(std::shared_ptr<streams::ISectorStream>& out) noexcept;
  ulo::ResultCode GetBootStreamSet(metadata::BootStreamSet& out) noexcept;
  ulo::ResultCode SendDriverCommandToGetPrebootPerformanceStats(PrebootPerformanceStats& stats) noexcept;
  // The caller holds the disk's operation lock.
  ulo::ResultCode CopyBootLogToUloLogUnsafe() noexcept;

  // (3 x sector size + 460,800) rounded up to whole bricks.
  static std::uint64_t MinimalMetadataSize(std::uint16_t sectorSize, std::uint32_t brickSize) noexcept;

 protected:
  DiskBase(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
           std::shared_ptr<system::storage::DiskObject> diskObject, const EndpointSubsystemDependencies& dependencies,
           std::uint32_t diskAccessLayerVersion) noexcept;

  const std::shared_ptr<drivers::IDisk>& disk() const noexcept { return disk_; }
  const std::shared_ptr<system::storage::DiskObject>& diskObject() const noexcept { return diskObject_; }
  const drivers::BasicDiskInfo& basicInfo() const noexcept { return basicInfo_; }
  std::uint32_t BrickSize() const noexcept;

 private:
  std::uint32_t diskType_;
  std::shared_ptr<drivers::IDisk> disk_;
  std::shared_ptr<system::storage::DiskObject> diskObject_;
  EndpointSubsystemDependencies dependencies_;
  drivers::BasicDiskInfo basicInfo_;
  std::uint32_t diskAccessLayerVersion_;
  std::shared_ptr<streams::ISectorStream> sectorStream_;
  std::shared_ptr<disk_access_layer::IJournalsInfo> journalsInfo_;
};

}  // namespace fde::endpoint
