#pragma once
// The per-disk object through which the application lays the pre-boot test onto the boot
// disk with the structures an encrypted boot disk carries (without encrypting anything),
// reads its status and boot log back after the restart, and removes it again.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "boot/settings/pba_settings_update.h"
#include "component/ulo/types/string.h"
#include "drivers/facade/source/interfaces/disk_operation_auto_lock.h"
#include "endpoint/deployment/disk_base.h"

namespace fde::endpoint {

// The pre-boot test options: passed through unchanged to the boot subsystem's deployment.
using PrebootTestOptions = boot::PbaSettingsUpdate;

// Metadata states a removal and a decryption completion expect.
inline constexpr std::uint32_t kExpectedConversionState = 0;
inline constexpr std::uint32_t kRemovalUpdateState = 1;
inline constexpr std::uint32_t kDecryptionUpdateState = 2;

class DiskDeployment final : public DiskBase {
 public:
  static constexpr std::uint32_t kDiskAccessLayerVersion = 1;

  DiskDeployment(std::uint32_t diskType, std::shared_ptr<system::storage::DiskObject> diskObject,
                 const drivers::helpers::OpenedDisk& disk, const EndpointSubsystemDependencies& dependencies) noexcept
      : DiskBase(diskType, disk, std::move(diskObject), dependencies, kDiskAccessLayerVersion) {}

  // The lock taken stays in `lock` until the caller drops it.
  ulo::ResultCode DeployPrebootTest(const drivers::DiskId& diskId, const PrebootTestOptions& options,
                                    drivers::DiskOperationAutoLock& lock, bool useProxyLoader) noexcept;
  ulo::ResultCode SendDriverCommandToDeployPrebootTest(const std::shared_ptr<streams::IAlignedBuffer>& customMbr) noexcept;

  ulo::ResultCode GetPrebootTestStatus(drivers::DiskPassport& passport, ulo::types::string_t& bootLog,
                                       drivers::DiskOperationAutoLock& lock) noexcept;
  ulo::ResultCode RemovePrebootTest(const drivers::DiskId& diskId, drivers::DiskOperationAutoLock& lock) noexcept;
  ulo::ResultCode CompleteDecryption(const drivers::DiskId& diskId, drivers::DiskOperationAutoLock& lock) noexcept;
  void CopyBootLogToUloLog(drivers::DiskOperationAutoLock& lock) noexcept;

  // The clean-up itself; the caller holds the operation lock.
  ulo::ResultCode ObtainMbrAndCleanupDiskUnsafe(const drivers::DiskId& diskId, std::uint32_t conversionState,
                                                std::uint32_t updateState) noexcept;
  ulo::ResultCode OpenMetadataAndCheckExpectedState(std::uint32_t conversionState, std::uint32_t updateState,
                                                    std::shared_ptr<metadata::IMetadata>* out) noexcept;
  ulo::ResultCode SendDriverCommandToRestoreOriginalMbrAndCleanupDisk(
      const drivers::DiskId& diskId, const std::shared_ptr<streams::IAlignedBuffer>& originalMbr) noexcept;

 private:
  // Whether the stored original MBR is exactly one sector and keeps sector 0's disk
  // signature, partition table and boot signature, which no deployment changes.
  ulo::ResultCode CheckOriginalMbrMatchesDisk(std::span<const std::uint8_t> originalMbr) noexcept;
  // After the drivers' command failed: the staged FDE folder would otherwise stay on the ESP.
  void RemoveStagedDeployment(boot::BootGuardOwner& guard) noexcept;

  // The id the deploy command carries: the one DeployPrebootTest was given.
  drivers::DiskId deployDiskId_{};
};

}  // namespace fde::endpoint
