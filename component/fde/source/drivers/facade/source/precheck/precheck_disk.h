/*
 * Declares PrecheckDisk and PrecheckDiskParts, the bundle of shared collaborators that the drivers
 * subsystem fills per disk and the disk keeps for its whole life. Create is the way in: it
 * constructs the disk from the parts and runs Initialize, which fills the private state that the
 * IDisk calls then read. The private StartTransition and WriteMbr helpers serve the state-changing
 * calls.
 */
#pragma once
// The disk of the precheck flavour: sector I/O through the disk's file-based stream, and the
// three state-changing steps of a pre-boot test deployment performed in user mode, each
// checked and recorded by the disk's state machine. The state is rebuilt from the disk (MBR,
// disk state information, test-boot flags) at every opening.

#include <memory>

#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "drivers/facade/source/interfaces/idisk.h"
#include "drivers/facade/source/precheck/file_areas.h"
#include "drivers/facade/source/state_machine/driver_state_manager.h"
#include "mbr/mbr_accessor.h"
#include "metadata/metadata_subsystem.h"
#include "system/storage/disk_object.h"
#include "system/storage/disk_properties.h"
#include "system/system.h"

namespace fde::drivers {

// The disk dereferences disk, areasListener, stream, metadata, mbrAccessor and diskAccessLayer
// without null checks.
struct PrecheckDiskParts {
  std::shared_ptr<system::storage::DiskObject> disk;
  // Records and clears the files kept unencrypted. The disk turns its exceptions into result
  // codes.
  std::shared_ptr<IFileAreasListener> areasListener;
  // The sector stream of this one disk. The MBR, metadata, journals and all sector I/O go through
  // it.
  std::shared_ptr<streams::ISectorStream> stream;
  std::shared_ptr<metadata::IMetadataSubsystem> metadata;
  std::shared_ptr<mbr::IMbrAccessor> mbrAccessor;
  std::shared_ptr<system::storage::IStorage> storage;
  std::shared_ptr<disk_access_layer::IDiskAccessLayerSubsystem> diskAccessLayer;
};

class PrecheckDisk final : public IDisk {
 public:
  // The disk goes out only when Initialize succeeds.
  static ulo::ResultCode Create(std::shared_ptr<IDisk>& out, PrecheckDiskParts parts) noexcept;

  explicit PrecheckDisk(PrecheckDiskParts parts) noexcept;

  // Must succeed before any IDisk call, because it sets properties_, which the geometry and
  // partition queries dereference.
  ulo::ResultCode Initialize() noexcept;

  ulo::ResultCode GetDiskPassport(DiskPassport& passport) noexcept override;
  ulo::ResultCode GetDiskBrickMap(std::shared_ptr<disk_access_layer::IBrickMap>& map) noexcept override;
  ulo::ResultCode GetDiskNumber(std::uint32_t& number) noexcept override;
  ulo::ResultCode GetDiskGeometry(DiskGeometry& geometry) noexcept override;
  ulo::ResultCode GetDiskPartitionTableInfo(PartitionTableInfo& info) noexcept override;
  ulo::ResultCode GetMemoryAlignment(std::uint8_t& exponent) noexcept override;
  ulo::ResultCode GetDiskMasterKeyInfo(DiskMasterKeyInfo& info) noexcept override;
  ulo::ResultCode ReadSectors(std::uint64_t first, std::uint64_t count, void* buffer) noexcept override;
  ulo::ResultCode WriteSectors(std::uint64_t first, std::uint64_t count, const void* buffer) noexcept override;
  ulo::ResultCode AcquireOperationLock(std::uint32_t timeoutMs, std::uint32_t operation) noexcept override;
  ulo::ResultCode ReleaseOperationLock() noexcept override;
  ulo::ResultCode RevertToBaseState() noexcept override;
  ulo::ResultCode SetPrimaryUnencryptedAreas(const metadata::UnencryptedAreas& areas,
                                             const AreaInfoList& files) noexcept override;
  ulo::ResultCode SetSecondaryUnencryptedAreas(const metadata::UnencryptedAreas& areas,
                                               const AreaInfoList& files) noexcept override;
  ulo::ResultCode CollectUsedSpaceMap(const UsedSpaceMapCollectionParams& params) noexcept override;
  ulo::ResultCode MergeUsedSpaceMap(const disk_access_layer::IBrickMap& usedSpace) noexcept override;
  ulo::ResultCode StartEncryptionAndReleaseOplock(const DiskEncryptionParams& params) noexcept override;
  ulo::ResultCode StartDecryptionAndReleaseOplock(const DiskDecryptionParams& params) noexcept override;
  ulo::ResultCode UnlockAndReleaseOplock(const DiskUnlockParams& params) noexcept override;
  ulo::ResultCode DeployPrebootTest(const MbrUpdateRequest& request) noexcept override;
  ulo::ResultCode ConvertDiskToUnmanagedState(const MbrUpdateRequest& request) noexcept override;
  ulo::ResultCode RecoveryUnlock(const RecoveryUnlockParams& params) noexcept override;
  ulo::ResultCode RecoveryUnlock2(const RecoveryUnlock2Params& params) noexcept override;
  ulo::ResultCode InitiateFormatUpdate() noexcept override;
  ulo::ResultCode CommitFormatUpdate() noexcept override;
  ulo::ResultCode RollbackFormatUpdate() noexcept override;

  // Marks the metadata as encryption in progress and creates the disk access layer's
  // journals (V2, wiped).
  ulo::ResultCode StartEncryptionImpl() noexcept;
  // Called by StartEncryptionImpl with the metadata it has just opened; a new journals writer is
  // created on each call.
  ulo::ResultCode InitializeJournals(metadata::IMetadata& metadata) noexcept;

 private:
  // Wraps the manager's own StartTransition, answering kInvalidState when the manager has no
  // implementation.
  ulo::ResultCode StartTransition(std::uint32_t id, state_machine::DriverStateTransition& transition) noexcept;
  // Rejects a null MBR buffer with kInvalidArgument before any I/O.
  ulo::ResultCode WriteMbr(const MbrUpdateRequest& request) noexcept;

  PrecheckDiskParts parts_;
  // Set by Initialize from the disk properties.
  std::uint16_t sectorSize_ = 0;
  // The metadata opened by Initialize. It stays empty when the MBR is not the current FDE format.
  std::shared_ptr<metadata::IMetadata> metadata_;
  // Holds the areas read by Initialize or passed to SetPrimaryUnencryptedAreas, and is emptied by
  // RevertToBaseState. The deployment calls take the metafile location from it.
  metadata::UnencryptedAreas unencryptedAreas_;
  // Replaced by Initialize with a manager seeded from the disk's base state; every transition
  // starts here.
  std::unique_ptr<state_machine::DriverStateManager> stateMachine_;
  // Null until Initialize succeeds.
  std::shared_ptr<system::storage::DiskProperties> properties_;
};

}  // namespace fde::drivers
