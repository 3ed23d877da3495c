/*
 * Every operation is noexcept, reports through a ulo::ResultCode and hands its results back
 * through reference parameters. DiskOperationAutoLock pairs AcquireOperationLock, called with its
 * 30000 ms timeout and the caller's operation number, with ReleaseOperationLock. It treats a
 * negative release result as a traced failure. The basic-info fill reads geometry, then the
 * passport, then the partition table, and stops at the first failure.
 */
#pragma once
// One disk as the encryption driver serves it: identity and state, geometry, sectors, the
// operation lock and every state-changing step of encryption and pre-boot test deployment.
// Virtual operations in the driver's slot order.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "deployment_support/area_records/area_info.h"
#include "disk_access_layer/ibrick_map.h"
#include "drivers/facade/source/interfaces/driver_records.h"
#include "metadata/unencrypted_areas.h"

namespace fde::drivers {

// Because the header states that the virtual operations follow the driver's slot order, the order
// of these declarations is part of that contract.
class IDisk {
 public:
  virtual ~IDisk() = default;
  // The passport's state pointer is shared by every copy of the passport the caller makes.
  virtual ulo::ResultCode GetDiskPassport(DiskPassport& passport) noexcept = 0;
  virtual ulo::ResultCode GetDiskBrickMap(std::shared_ptr<disk_access_layer::IBrickMap>& map) noexcept = 0;
  virtual ulo::ResultCode GetDiskNumber(std::uint32_t& number) noexcept = 0;
  virtual ulo::ResultCode GetDiskGeometry(DiskGeometry& geometry) noexcept = 0;
  virtual ulo::ResultCode GetDiskPartitionTableInfo(PartitionTableInfo& info) noexcept = 0;
  // Base-2 logarithm of the alignment I/O buffers for this disk need.
  virtual ulo::ResultCode GetMemoryAlignment(std::uint8_t& exponent) noexcept = 0;
  virtual ulo::ResultCode GetDiskMasterKeyInfo(DiskMasterKeyInfo& info) noexcept = 0;
  // The buffer is an I/O buffer, so it is subject to the alignment GetMemoryAlignment reports.
  virtual ulo::ResultCode ReadSectors(std::uint64_t first, std::uint64_t count, void* buffer) noexcept = 0;
  virtual ulo::ResultCode WriteSectors(std::uint64_t first, std::uint64_t count, const void* buffer) noexcept = 0;
  // DiskOperationAutoLock passes kLockTimeoutMs and its scenario number here; a failure is
  // returned to the caller unchanged and the disk is not kept.
  virtual ulo::ResultCode AcquireOperationLock(std::uint32_t timeoutMs, std::uint32_t operation) noexcept = 0;
  virtual ulo::ResultCode ReleaseOperationLock() noexcept = 0;
  virtual ulo::ResultCode RevertToBaseState() noexcept = 0;
  // Takes the areas together with their backing file list, the same AreaInfoList type the
  // areas_info.json reader produces.
  virtual ulo::ResultCode SetPrimaryUnencryptedAreas(const metadata::UnencryptedAreas& areas,
                                                     const AreaInfoList& files) noexcept = 0;
  virtual ulo::ResultCode SetSecondaryUnencryptedAreas(const metadata::UnencryptedAreas& areas,
                                                       const AreaInfoList& files) noexcept = 0;
  virtual ulo::ResultCode CollectUsedSpaceMap(const UsedSpaceMapCollectionParams& params) noexcept = 0;
  virtual ulo::ResultCode MergeUsedSpaceMap(const disk_access_layer::IBrickMap& usedSpace) noexcept = 0;
  virtual ulo::ResultCode StartEncryptionAndReleaseOplock(const DiskEncryptionParams& params) noexcept = 0;
  virtual ulo::ResultCode StartDecryptionAndReleaseOplock(const DiskDecryptionParams& params) noexcept = 0;
  virtual ulo::ResultCode UnlockAndReleaseOplock(const DiskUnlockParams& params) noexcept = 0;
  virtual ulo::ResultCode DeployPrebootTest(const MbrUpdateRequest& request) noexcept = 0;
  virtual ulo::ResultCode ConvertDiskToUnmanagedState(const MbrUpdateRequest& request) noexcept = 0;
  virtual ulo::ResultCode RecoveryUnlock(const RecoveryUnlockParams& params) noexcept = 0;
  virtual ulo::ResultCode RecoveryUnlock2(const RecoveryUnlock2Params& params) noexcept = 0;
  virtual ulo::ResultCode InitiateFormatUpdate() noexcept = 0;
  virtual ulo::ResultCode CommitFormatUpdate() noexcept = 0;
  virtual ulo::ResultCode RollbackFormatUpdate() noexcept = 0;
};

}  // namespace fde::drivers
