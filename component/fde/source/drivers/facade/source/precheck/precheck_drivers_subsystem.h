#pragma once
// The entry of the precheck flavour of the drivers facade: a drivers subsystem that opens
// disks without a kernel driver, over file-based sector streams that every precheck disk of
// one physical disk shares, and a driver object whose one real task is to find the boot disk
// by the disk id the deployment wrote into its disk tag.

#include <memory>

#include "component/ulo/types/string.h"
#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "drivers/facade/source/interfaces/idrivers_subsystem.h"
#include "mbr/mbr_accessor.h"
#include "metadata/metadata_subsystem.h"
#include "system/system.h"

namespace fde::drivers {

// 0x80000046 when the boot-disk id is all zero; `out` is replaced on success.
ulo::ResultCode CreateDriversSubsystemForPrecheck(
    const std::shared_ptr<metadata::IMetadataSubsystem>& metadata,
    const std::shared_ptr<system::storage::IStorage>& storage,
    const std::shared_ptr<disk_access_layer::IDiskAccessLayerSubsystem>& diskAccessLayer,
    const std::shared_ptr<mbr::IMbrAccessor>& mbrAccessor, const ulo::types::wstring_t& dataFolder,
    std::shared_ptr<IDriversSubsystem>& out) noexcept;

namespace detail {
// The same with the boot-disk id given (the one above passes PrecheckBootDiskId).
ulo::ResultCode CreateDriversSubsystemForPrecheck(
    const DiskId& bootDiskId, const std::shared_ptr<metadata::IMetadataSubsystem>& metadata,
    const std::shared_ptr<system::storage::IStorage>& storage,
    const std::shared_ptr<disk_access_layer::IDiskAccessLayerSubsystem>& diskAccessLayer,
    const std::shared_ptr<mbr::IMbrAccessor>& mbrAccessor, const ulo::types::wstring_t& dataFolder,
    std::shared_ptr<IDriversSubsystem>& out) noexcept;
}  // namespace detail

}  // namespace fde::drivers
