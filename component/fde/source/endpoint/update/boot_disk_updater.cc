/*
 * Moves a boot disk to new protected areas in three steps. Initiate builds the new areas, boot
 * stream sets, MBR and disk tag, then starts the boot subsystem's update. After that it creates
 * and fills new metadata and marks the disk's format update as started. Complete commits the boot
 * subsystem update and Rollback reverts it, each then running its finalize step. All three work
 * through the shared dependencies(), diskObject() and disk(). Once BeginUpdate has succeeded, any
 * later failure in Initiate reverts it before returning.
 */
#include "endpoint/update/boot_disk_updater.h"

#include <vector>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/disk/disk_utils.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "mbr/mbr_constructor.h"
#include "mbr/mbr_subsystem.h"

namespace fde::endpoint::update {
namespace {


// Gives a read-only byte span over the buffer, used to pass the composed MBR to BeginUpdate and
// CreateNewEmptyMetadata.
std::span<const std::uint8_t> View(const streams::IAlignedBuffer& buffer) noexcept {
  return streams::MakeBufferView(buffer);
}

}  // namespace

ulo::ResultCode BootDiskUpdater::Initiate() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::BootDiskUpdater::Initiate");
  const EndpointSubsystemDependencies& deps = dependencies();
  // Checks every dependency and the disk object before any disk work. A missing one ends Initiate
  // with kInvalidArgument instead of a null dereference later.
  ULO_FAIL_IF(op, !deps.bootSubsystem || !deps.deploymentSupportSubsystem || !deps.mbrSubsystem ||
                      !deps.cryptoModuleInitializer || !diskObject(),
              ulo::result::kInvalidArgument)
      << "Endpoint dependencies are not complete";
  const std::uint32_t diskNumber = diskObject()->GetDiskNumber();

  std::shared_ptr<streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, OpenSectorDiskStream(stream)) << "Failed to open sector stream";
  std::shared_ptr<metadata::IMetadata> oldMetadata;
  // The old metadata supplies the old unencrypted areas, disk tag and original MBR, and is the
  // source for migration.
  ULO_RETURN_IF_FAILED(op, utils::OpenMetadataImpl(deps, disk(), oldMetadata)) << "Failed to open old metadata instance";
  metadata::UnencryptedAreas oldAreas;
  ULO_RETURN_IF_FAILED(op, oldMetadata->GetUnencryptedAreas(oldAreas)) << "Failed to get old unencrypted areas";
  deployment_support::ProtectedAreasSizes sizes{};
  boot::PbeImageSizes parameters{};
  // sizes feeds CreateSecondaryAreas, while parameters is kept for building the preboot image
  // layout.
  ULO_RETURN_IF_FAILED(op, ComputeProtectedAreasSize(sizes, parameters)) << "Failed to compute protected areas size";
  metadata::UnencryptedAreas newAreas;
  ULO_RETURN_IF_FAILED(op, deps.deploymentSupportSubsystem->CreateSecondaryAreas(diskType(), oldAreas, sizes, disk(),
                                                                                  diskObject(), newAreas))
      << "Failed to create new protected areas";
  PrebootImageLayout layout;
  // The layout's image offset goes into MBR composition, and its ForBootSubsystem form goes into
  // BeginUpdate.
  GetPrebootImageLayout(newAreas, parameters, layout);

  metadata::BootStreamSet newStreams;
  // Both stream sets are opened on the same sector stream, one over the new areas and one over the
  // old, because BeginUpdate takes both.
  ULO_RETURN_IF_FAILED(op, metadata::OpenBootStreamSet(stream, newAreas, newStreams))
      << "Failed to get new boot stream set";
  metadata::BootStreamSet oldStreams;
  ULO_RETURN_IF_FAILED(op, metadata::OpenBootStreamSet(stream, oldAreas, oldStreams))
      << "Failed to get old boot stream set";

  streams::AlignedBuffer mbrTemplate;
  // The buffer is allocated through the sector stream before the boot subsystem fills it with the
  // MBR template.
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(*stream, mbrTemplate, 1))
      << "Failed to allocate memory for boot MBR template";
  ULO_RETURN_IF_FAILED(op, deps.bootSubsystem->GetMbrTemplate(mbrTemplate)) << "Failed to get boot MBR template";

  std::unique_ptr<mbr::IMbrConstructor> constructor;
  ULO_RETURN_IF_FAILED(op, deps.mbrSubsystem->GetMbrConstructor(&constructor)) << "Failed to get MBR constructor";
  mbr::DiskTag oldTag;
  ULO_RETURN_IF_FAILED(op, oldMetadata->GetDiskTag(oldTag)) << "Failed to get old disk tag";
  mbr::DiskTag newTag;
  // The new tag keeps the old disk id but points at the new metafile location.
  ULO_RETURN_IF_FAILED(op, mbr::BuildDiskTag(oldTag.GetDiskId(), newAreas.GetMetafileLocation(), &newTag))
      << "Failed to build disk tag";

  const std::shared_ptr<system::storage::DiskObject> storageDisk = diskObject();
  // The lambda holds its own shared_ptr copy, so the disk object stays alive for as long as the
  // constructor keeps the source.
  const mbr::DiskStreamSource source = [storageDisk](std::shared_ptr<streams::ISectorStream>& out) {
    return storageDisk->OpenStream(out);
  };
  mbr::ComposedMbr composed;
  // The composed custom MBR is reused later both for BeginUpdate and for the new metadata.
  ULO_RETURN_IF_FAILED(op, constructor->ComposeForBootDisk(source, newTag, kUpdateOperationMode, layout.image.offset,
                                                           mbrTemplate, &composed))
      << "Failed to compose boot MBR template";

  // Only whether the size can be had matters here.
  std::uint32_t brickMapSize = 0;
  ULO_RETURN_IF_FAILED(op, GetBrickMapSize(brickMapSize)) << "Failed to get brick map size";

  const boot::PbeImageParameters imageParameters = layout.ForBootSubsystem();
  const ::FourStringRecord& cryptoModulePaths = deps.cryptoModuleInitializer->GetCryptoModulePaths();
  // Everything before this call only reads or builds in memory and areas. From here on each
  // failure calls RollbackBegunBootUpdate.
  ULO_RETURN_IF_FAILED(op, deps.bootSubsystem->BeginUpdate(diskNumber, View(*composed.customMbr), oldStreams,
                                                           newStreams, &imageParameters, cryptoModulePaths,
                                                           useProxyLoader_))
      << "Failed to migrate preboot";

  // From here on the boot loaders are mid-update.
  std::vector<std::uint8_t> originalMbr;
  // Each failure path after BeginUpdate logs, rolls back the boot update and returns its own error
  // code, not the rollback's.
  if (const ulo::ResultCode rc = oldMetadata->GetOriginalMbr(originalMbr); ulo::Failed(rc)) {
    op.Fail(rc) << "Failed to get original MBR";
    RollbackBegunBootUpdate(diskNumber);
    return op.Return(rc);
  }
  std::shared_ptr<metadata::IMetadata> newMetadata;
  // The new metadata records both the disk's original MBR and the newly composed custom MBR under
  // the new tag.
  if (const ulo::ResultCode rc =
          CreateNewEmptyMetadata(stream, newTag, newAreas, newMetadata, originalMbr, View(*composed.customMbr));
      ulo::Failed(rc)) {
    op.Fail(rc) << "Failed to create new metadata instance";
    RollbackBegunBootUpdate(diskNumber);
    return op.Return(rc);
  }
  // The audit log is migrated only after the metadata migration succeeds, and one failure path
  // covers either step.
  ulo::ResultCode migrated = MigrateMetadata(*oldMetadata, *newMetadata);
  if (ulo::Succeeded(migrated)) migrated = MigrateAuditLog(stream, *oldMetadata, *newMetadata);
  if (ulo::Failed(migrated)) {
    op.Fail(migrated) << "Failed to migrate metadata";
    RollbackBegunBootUpdate(diskNumber);
    return op.Return(migrated);
  }
  // Runs last, after the new metadata is complete. Its failure still rolls back the boot subsystem
  // update.
  if (const ulo::ResultCode rc = disk()->InitiateFormatUpdate(); ulo::Failed(rc)) {
    op.Fail(rc) << "Failed to finalize update initiation";
    RollbackBegunBootUpdate(diskNumber);
    return op.Return(rc);
  }
  op.Note() << "Update initiation completed";
  return op.Return(0);
}

// A rollback failure is only traced, not returned, so the caller still sees the error that caused
// the rollback. bootSubsystem is not rechecked because Initiate already required it.
void BootDiskUpdater::RollbackBegunBootUpdate(std::uint32_t diskNumber) noexcept {
  const ulo::trace::Function fn("fde::endpoint::update::BootDiskUpdater::RollbackBegunBootUpdate");
  if (const ulo::ResultCode rc = dependencies().bootSubsystem->RollbackUpdate(diskNumber); ulo::Failed(rc)) {
    fn.ResultNote(rc) << "Failed to rollback boot subsystem update after a failed initiation";
  }
}

// Commits in the boot subsystem first and finalizes only if that succeeds. A failed commit returns
// without running FinalizeCompleteOperation.
ulo::ResultCode BootDiskUpdater::Complete() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::BootDiskUpdater::Complete");
  ULO_FAIL_IF(op, !dependencies().bootSubsystem || !diskObject(), ulo::result::kInvalidArgument)
      << "Endpoint dependencies are not complete";
  ULO_RETURN_IF_FAILED(op, dependencies().bootSubsystem->CommitUpdate(diskObject()->GetDiskNumber()))
      << "Failed to commit boot subsystem update";
  ULO_RETURN_IF_FAILED(op, FinalizeCompleteOperation()) << "Failed to finalize complete operation";
  op.Note() << "Update completed for boot disk";
  return op.Return(0);
}

// Mirrors Complete: the boot subsystem rollback must succeed before FinalizeRollbackOperation
// runs.
ulo::ResultCode BootDiskUpdater::Rollback() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::BootDiskUpdater::Rollback");
  ULO_FAIL_IF(op, !dependencies().bootSubsystem || !diskObject(), ulo::result::kInvalidArgument)
      << "Endpoint dependencies are not complete";
  ULO_RETURN_IF_FAILED(op, dependencies().bootSubsystem->RollbackUpdate(diskObject()->GetDiskNumber()))
      << "Failed to rollback boot subsystem update";
  ULO_RETURN_IF_FAILED(op, FinalizeRollbackOperation()) << "Failed to finalize rollback operation";
  op.Note() << "Rollback completed for boot disk";
  return op.Return(0);
}

}  // namespace fde::endpoint::update
