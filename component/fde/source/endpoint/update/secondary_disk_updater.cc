/*
 * Runs the update phases for a secondary disk. Initiate builds a new metadata instance beside the
 * old one. It creates new protected areas from the old unencrypted areas and the computed sizes,
 * and a disk tag that keeps the old disk id but points at the new metafile. It composes a custom
 * MBR for update mode, then creates the new metadata holding the original MBR, the migrated data
 * and the audit log. Only then is the driver told to initiate the format update; Complete and
 * Rollback defer to the base finalize steps.
 */
#include "endpoint/update/secondary_disk_updater.h"

#include <vector>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/disk/disk_utils.h"
#include "mbr/mbr_constructor.h"
#include "mbr/mbr_subsystem.h"

namespace fde::endpoint::update {
namespace {


}  // namespace

ulo::ResultCode SecondaryDiskUpdater::Initiate() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::SecondaryDiskUpdater::Initiate");
  const EndpointSubsystemDependencies& deps = dependencies();
  // All dependencies are checked before anything on the disk is read or written.
  ULO_FAIL_IF(op, !deps.deploymentSupportSubsystem || !deps.mbrSubsystem || !diskObject(), ulo::result::kInvalidArgument)
      << "endpoint dependencies are not complete";

  std::shared_ptr<streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, OpenSectorDiskStream(stream)) << "failed to open sector stream";
  std::shared_ptr<metadata::IMetadata> oldMetadata;
  ULO_RETURN_IF_FAILED(op, utils::OpenMetadataImpl(deps, disk(), oldMetadata)) << "failed to open old metadata instance";
  metadata::UnencryptedAreas oldAreas;
  ULO_RETURN_IF_FAILED(op, oldMetadata->GetUnencryptedAreas(oldAreas)) << "failed to get old unencrypted areas";
  deployment_support::ProtectedAreasSizes sizes{};
  ULO_RETURN_IF_FAILED(op, ComputeProtectedAreasSize(sizes)) << "failed to compute protected areas size";
  metadata::UnencryptedAreas newAreas;
  ULO_RETURN_IF_FAILED(op, deps.deploymentSupportSubsystem->CreateSecondaryAreas(diskType(), oldAreas, sizes, disk(),
                                                                                  diskObject(), newAreas))
      << "failed to create new protected areas";

  mbr::DiskTag oldTag;
  ULO_RETURN_IF_FAILED(op, oldMetadata->GetDiskTag(oldTag)) << "failed to get old disk tag";
  mbr::DiskTag newTag;
  // The old disk id is kept; only the metafile location changes, to that of the new areas.
  ULO_RETURN_IF_FAILED(op, mbr::BuildDiskTag(oldTag.GetDiskId(), newAreas.GetMetafileLocation(), &newTag))
      << "failed to build disk tag";
  std::unique_ptr<mbr::IMbrConstructor> constructor;
  ULO_RETURN_IF_FAILED(op, deps.mbrSubsystem->GetMbrConstructor(&constructor)) << "failed to get MBR constructor";
  const std::shared_ptr<system::storage::DiskObject> storageDisk = diskObject();
  // The lambda holds its own copy of the shared pointer, so the disk object stays alive whenever
  // the constructor opens a stream through it.
  const mbr::DiskStreamSource source = [storageDisk](std::shared_ptr<streams::ISectorStream>& out) {
    return storageDisk->OpenStream(out);
  };
  mbr::ComposedMbr composed;
  ULO_RETURN_IF_FAILED(op, constructor->ComposeForSecondaryDisk(source, newTag, kUpdateOperationMode, &composed))
      << "failed to compose new custom MBR";

  std::vector<std::uint8_t> originalMbr;
  // The original MBR comes from the old instance, so the new instance records the same MBR.
  ULO_RETURN_IF_FAILED(op, oldMetadata->GetOriginalMbr(originalMbr)) << "failed to get original MBR";
  std::shared_ptr<metadata::IMetadata> newMetadata;
  ULO_RETURN_IF_FAILED(op, CreateNewEmptyMetadata(stream, newTag, newAreas, newMetadata, originalMbr,
                                                  streams::MakeBufferView(*composed.customMbr)))
      << "failed to create new metadata instance";
  ULO_RETURN_IF_FAILED(op, MigrateMetadata(*oldMetadata, *newMetadata)) << "failed to migrate metadata";
  ULO_RETURN_IF_FAILED(op, MigrateAuditLog(stream, *oldMetadata, *newMetadata)) << "failed to migrate metadata";
  // Reached only when every earlier step succeeded; any failure above returns before the driver is
  // told to initiate the update.
  ULO_RETURN_IF_FAILED(op, disk()->InitiateFormatUpdate()) << "failed to finalize update initiation";
  op.Note() << "update initiation completed";
  return op.Return(0);
}

ulo::ResultCode SecondaryDiskUpdater::Complete() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::SecondaryDiskUpdater::Complete");
  ULO_RETURN_IF_FAILED(op, FinalizeCompleteOperation()) << "failed to finalize complete operation";
  return op.Return(0);
}

ulo::ResultCode SecondaryDiskUpdater::Rollback() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::SecondaryDiskUpdater::Rollback");
  ULO_RETURN_IF_FAILED(op, FinalizeRollbackOperation()) << "failed to finalize rollback operation";
  return op.Return(0);
}

}  // namespace fde::endpoint::update
