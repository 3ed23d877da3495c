#pragma once
// What the boot-disk and secondary-disk updaters share: the disk base over one disk, the
// carrying over of a disk's stored data (authentication data, disk state information, space
// policy, audit log) from its old metadata instance into the new one, and the driver's
// commit or rollback of a format update with the deletion of the instance left behind.

#include <cstdint>
#include <memory>

#include "endpoint/deployment/disk_base.h"
#include "metadata/imetadata.h"
#include "streams/sector_stream.h"

namespace fde::endpoint::update {

class DiskUpdaterBase : public DiskBase {
 public:
  static constexpr std::uint32_t kDiskAccessLayerVersion = 1;
  // The custom MBR of a new instance is composed for this mode, whatever mode the endpoint
  // runs in: the update only ever runs under the kernel driver.
  static constexpr std::uint8_t kUpdateOperationMode = 1;

  ulo::ResultCode FinalizeCompleteOperation() noexcept;
  ulo::ResultCode FinalizeRollbackOperation() noexcept;

  ulo::ResultCode MigrateMetadata(metadata::IMetadata& oldMetadata, metadata::IMetadata& newMetadata) noexcept;
  ulo::ResultCode MigrateAuthdata(metadata::IMetadata& oldMetadata, metadata::IMetadata& newMetadata) noexcept;
  ulo::ResultCode MigrateDiskStateInfo(metadata::IMetadata& oldMetadata, metadata::IMetadata& newMetadata) noexcept;
  ulo::ResultCode MigrateEncryptionSpacePolicy(metadata::IMetadata& oldMetadata,
                                               metadata::IMetadata& newMetadata) noexcept;
  // Migrates the old audit log when the old instance has one, else starts a new one.
  ulo::ResultCode MigrateAuditLog(const std::shared_ptr<streams::ISectorStream>& stream,
                                  metadata::IMetadata& oldMetadata, metadata::IMetadata& newMetadata) noexcept;

 protected:
  DiskUpdaterBase(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                  std::shared_ptr<system::storage::DiskObject> diskObject,
                  const EndpointSubsystemDependencies& dependencies) noexcept
      : DiskBase(diskType, disk, std::move(diskObject), dependencies, kDiskAccessLayerVersion) {}
};

}  // namespace fde::endpoint::update
