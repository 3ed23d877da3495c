#pragma once
// The entry of deployment support: creating a disk's protected areas (a first set when the
// pre-boot test is deployed, a second one while the on-disk structures are updated),
// deleting protected files (all, the old instance or the new one), and the unencrypted
// areas a disk's partition layout alone calls for.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "deployment_support/area_records/protected_areas_sizes.h"
#include "deployment_support/host_interfaces.h"
#include "drivers/facade/source/interfaces/idisk.h"
#include "drivers/facade/source/interfaces/idrivers_subsystem.h"
#include "metadata/unencrypted_areas.h"
#include "system/storage/disk_object.h"

namespace fde::deployment_support {

// What the subsystem is given. Any member may be empty; its getter then fails.
class DeploymentSupportDependencies {
 public:
  DeploymentSupportDependencies() noexcept = default;
  DeploymentSupportDependencies(std::shared_ptr<drivers::IDriversSubsystem> driversSubsystem,
                                ulo::InterfaceRef<IFdeProtection> protection,
                                ulo::InterfaceRef<IFileNameMapper> mapper) noexcept
      : driversSubsystem_(std::move(driversSubsystem)),
        protection_(std::move(protection)),
        mapper_(std::move(mapper)) {}

  // 0, or 0x8000006A with `out` as it was.
  ulo::ResultCode GetDriverSubsystemPtr(std::shared_ptr<drivers::IDriversSubsystem>& out) const;
  ulo::ResultCode GetQvifDefragProtection(ulo::InterfaceRef<IFdeProtection>& out) const;
  ulo::ResultCode GetFileNameMapper(ulo::InterfaceRef<IFileNameMapper>& out) const;

 private:
  // Released in reverse: the mapper, the protection object, the drivers subsystem.
  std::shared_ptr<drivers::IDriversSubsystem> driversSubsystem_;
  ulo::InterfaceRef<IFdeProtection> protection_;
  ulo::InterfaceRef<IFileNameMapper> mapper_;
};

class IDeploymentSupportSubsystem {
 public:
  virtual ~IDeploymentSupportSubsystem() = default;
  virtual ulo::ResultCode CreatePrimaryAreas(std::uint32_t diskType, const ProtectedAreasSizes& sizes,
                                             const std::shared_ptr<drivers::IDisk>& disk,
                                             const std::shared_ptr<system::storage::IDiskObject>& storageDisk,
                                             metadata::UnencryptedAreas& areas) = 0;
  virtual ulo::ResultCode CreateSecondaryAreas(std::uint32_t diskType, const metadata::UnencryptedAreas& oldAreas,
                                               const ProtectedAreasSizes& sizes,
                                               std::shared_ptr<drivers::IDisk> disk,
                                               std::shared_ptr<system::storage::IDiskObject> storageDisk,
                                               metadata::UnencryptedAreas& areas) = 0;
  virtual ulo::ResultCode DeleteAllProtectedFiles(system::storage::IDiskObject* disk) = 0;
  virtual ulo::ResultCode DeleteOldInstanceOfProtectedFiles(system::storage::IDiskObject* disk) = 0;
  virtual ulo::ResultCode DeleteNewInstanceOfProtectedFiles(system::storage::IDiskObject* disk) = 0;
  virtual ulo::ResultCode DeduceUnencryptedAreasFromDiskLayout(std::uint32_t diskType,
                                                               system::storage::IDiskObject* disk,
                                                               metadata::UnencryptedAreas& areas) = 0;
};

// The subsystem over a fixed folder of protected files (the application's data folder).
ulo::ResultCode CreateDeploymentSupportSubsystemForPrecheck(const DeploymentSupportDependencies& dependencies,
                                                            const ulo::types::wstring_t& location,
                                                            std::shared_ptr<IDeploymentSupportSubsystem>& out);

}  // namespace fde::deployment_support
