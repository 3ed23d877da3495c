#pragma once
// The updater of the boot disk: besides the structures every disk carries, it moves the
// pre-boot image into the new instance and has the boot subsystem update, commit or roll
// back the boot loaders.

#include "endpoint/update/disk_updater_base.h"

namespace fde::endpoint::update {

class BootDiskUpdater final : public DiskUpdaterBase {
 public:
  BootDiskUpdater(const drivers::helpers::OpenedDisk& disk, std::shared_ptr<system::storage::DiskObject> diskObject,
                  const EndpointSubsystemDependencies& dependencies, bool useProxyLoader) noexcept
      : DiskUpdaterBase(kDiskTypeBoot, disk, std::move(diskObject), dependencies), useProxyLoader_(useProxyLoader) {}

  ulo::ResultCode Initiate() noexcept;
  ulo::ResultCode Complete() noexcept;
  ulo::ResultCode Rollback() noexcept;

 private:
  // After the boot loader update was begun, a failed step must not leave it begun: the disk
  // stays in its old state, for which a later rollback has nothing to do.
  void RollbackBegunBootUpdate(std::uint32_t diskNumber) noexcept;

  bool useProxyLoader_;
};

}  // namespace fde::endpoint::update
