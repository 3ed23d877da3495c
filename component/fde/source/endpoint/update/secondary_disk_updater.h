#pragma once
// The updater of every disk but the boot disk: its protected areas, custom MBR, metadata and
// audit log get a new instance; it has no pre-boot image and never calls the boot subsystem.

#include "endpoint/update/disk_updater_base.h"

namespace fde::endpoint::update {

class SecondaryDiskUpdater final : public DiskUpdaterBase {
 public:
  SecondaryDiskUpdater(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                       std::shared_ptr<system::storage::DiskObject> diskObject,
                       const EndpointSubsystemDependencies& dependencies) noexcept
      : DiskUpdaterBase(diskType, disk, std::move(diskObject), dependencies) {}

  ulo::ResultCode Initiate() noexcept;
  ulo::ResultCode Complete() noexcept;
  ulo::ResultCode Rollback() noexcept;
};

}  // namespace fde::endpoint::update
