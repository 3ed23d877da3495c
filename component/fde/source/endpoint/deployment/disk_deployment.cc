/*
 * Drives the boot disk's pre-boot test and the two ways a managed disk is taken back: removing the
 * test and completing decryption. Each public entry point first takes the disk's operation lock
 * through utils::AcquireOperationLock, with a passport predicate and a scenario, before it reads
 * or writes anything. DeployPrebootTest lays out and protects the unencrypted areas, composes the
 * custom MBR, writes fresh metadata and an audit log, and stages the boot loaders under a guard.
 * It then sends the driver command and finishes the guard. deployDiskId_ is set there and read by
 * SendDriverCommandToDeployPrebootTest, so that command only makes sense inside a deployment.
 * Removal and decryption completion share ObtainMbrAndCleanupDiskUnsafe, which checks the metadata
 * state and the stored original MBR, asks the driver to return the disk to the unmanaged state,
 * then deletes protected files and finishes any boot-loader removal.
 */
#include "endpoint/deployment/disk_deployment.h"

#include <algorithm>

#include "boot/subsystem/staged_deployment_cleanup.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/deployment/passport_predicates.h"
#include "endpoint/deployment/stored_boot_sector.h"
#include "endpoint/disk/disk_utils.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "mbr/mbr_constructor.h"
#include "metadata/metadata_records.h"
#include "system/storage/disk_properties.h"

namespace fde::endpoint {
namespace {

// DeployPrebootTest treats this result code from CheckIfDeploymentAllowed as a refusal by the
// current system state, and tests for it separately from the failure check.
constexpr std::uint32_t kDeploymentNotAllowed = 1;

// The passport is printed only when the Note line tests true, so nothing is formatted when the
// note is not recorded.
void NotePassport(ulo::trace::Function& fn, const drivers::DiskPassport& passport) {
  if (auto line = fn.Note(); line) {
    line << "Disk passport: ";
    drivers::PrintDiskPassport(line.record(), passport);
  }
}

// Gives a non-owning view of the buffer's bytes; it stays valid only while the buffer lives, which
// holds for every call here because the buffers are locals of the caller.
std::span<const std::uint8_t> View(const streams::IAlignedBuffer& buffer) noexcept {
  return {buffer.data(), buffer.size()};
}

}  // namespace

// Requires a non-null disk id, the boot disk type (2) and every listed dependency. The steps then
// run in order: lock, permission check, areas, stream, layout, MBR composition, metadata, audit
// log, staging, driver command, finish. A failure at any step returns at once.
ulo::ResultCode DiskDeployment::DeployPrebootTest(const drivers::DiskId& diskId, const PrebootTestOptions& options,
                                                  drivers::DiskOperationAutoLock& lock, bool useProxyLoader) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::DeployPrebootTest");
  ULO_FAIL_IF(op, drivers::IsNullDiskId(diskId), ulo::result::kInvalidArgument) << "Invalid disk id (null)";
  ULO_FAIL_IF(op, diskType() != kDiskTypeBoot, ulo::result::kInvalidArgument) << "Invalid disk type for the operation: " << diskType();
  const EndpointSubsystemDependencies& deps = dependencies();
  ULO_FAIL_IF(op, !deps.systemSubsystem || !deps.bootSubsystem || !deps.deploymentSupportSubsystem ||
                      !deps.mbrSubsystem || !deps.cryptoModuleInitializer || !diskObject(),
              ulo::result::kInvalidArgument)
      << "Endpoint dependencies are not complete";
  // The id is stored before the lock is taken, so a later failure leaves it set;
  // SendDriverCommandToDeployPrebootTest reads it when it builds the driver request.
  deployDiskId_ = diskId;
  deps.systemSubsystem->LogSystemInformation();

  ULO_RETURN_IF_FAILED(op, utils::AcquireOperationLock(lock, IsDiskPassportSuitableForDeployPrebootTest,
                                                       kScenarioDeployment, nullptr, disk()))
      << "Failed to get operation lock";
  const std::uint32_t diskNumber = diskObject()->GetDiskNumber();
  std::uint32_t reason = 0;
  const ulo::ResultCode allowed = deps.bootSubsystem->CheckIfDeploymentAllowed(diskNumber, false, reason);
  ULO_RETURN_IF_FAILED(op, allowed) << "CheckIfDeploymentAllowed failed";
  // A failing result has already returned on the line above, so only a non-failing refusal code
  // reaches this test.
  ULO_FAIL_IF(op, allowed == kDeploymentNotAllowed, kDiskStateDoesNotAllow)
      << "Deployment is not allowed for current system state";

  deployment_support::ProtectedAreasSizes sizes{};
  boot::PbeImageSizes parameters{};
  // The boot-disk overload also fills `parameters`, the pre-boot image sizes that
  // GetPrebootImageLayout turns into sector extents below.
  ULO_RETURN_IF_FAILED(op, ComputeProtectedAreasSize(sizes, parameters)) << "Failed to compute unencrypted areas size";
  metadata::UnencryptedAreas areas;
  ULO_RETURN_IF_FAILED(op, deps.deploymentSupportSubsystem->CreatePrimaryAreas(diskType(), sizes, disk(),
                                                                                diskObject(), areas))
      << "Failed to create protected areas";
  op.Note() << "Unencrypted areas prepared and protected";

  std::shared_ptr<streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, OpenSectorDiskStream(stream)) << "OpenSectorDiskStream() failed";
  std::uint32_t brickMapSize = 0;
  ULO_RETURN_IF_FAILED(op, GetBrickMapSize(brickMapSize)) << "Failed to get brick map size";
  PrebootImageLayout layout;
  // layout.image.offset goes into the MBR composition, and the whole layout goes to StartDeploy,
  // so both use the same image position.
  GetPrebootImageLayout(areas, parameters, layout);

  streams::AlignedBuffer mbrTemplate;
  // The buffer is one sector long, sized and aligned by the stream, and then filled with the boot
  // subsystem's MBR template.
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(*stream, mbrTemplate, 1))
      << "Failed to allocate memory for boot MBR template";
  ULO_RETURN_IF_FAILED(op, deps.bootSubsystem->GetMbrTemplate(mbrTemplate)) << "Failed to get boot MBR template";
  mbr::DiskTag tag;
  // The tag encodes the disk id and the metafile location; the same tag goes into both the
  // composed MBR and the new metadata.
  ULO_RETURN_IF_FAILED(op, mbr::BuildDiskTag(diskId, areas.GetMetafileLocation(), &tag)) << "Failed to build disk tag";
  std::unique_ptr<mbr::IMbrConstructor> constructor;
  ULO_RETURN_IF_FAILED(op, deps.mbrSubsystem->GetMbrConstructor(&constructor)) << "Failed to get MBR constructor";
  const std::shared_ptr<system::storage::DiskObject> storageDisk = diskObject();
  // The lambda captures its own shared_ptr copy, so the disk object stays alive for as long as the
  // constructor keeps the source.
  const mbr::DiskStreamSource source = [storageDisk](std::shared_ptr<streams::ISectorStream>& out) {
    return storageDisk->OpenStream(out);
  };
  mbr::ComposedMbr composed;
  // `composed` receives two buffers: originalMbr is saved in the metadata, where removal later
  // reads it back with GetOriginalMbr, and customMbr is what the driver writes and StartDeploy is
  // given.
  ULO_RETURN_IF_FAILED(op, constructor->ComposeForBootDisk(source, tag, deps.operationMode, layout.image.offset,
                                                           mbrTemplate, &composed))
      << "ComposeForBootDisk failed";

  metadata::BootStreamSet bootStreams;
  ULO_RETURN_IF_FAILED(op, metadata::OpenBootStreamSet(stream, areas, bootStreams)) << "Failed to get boot stream set";
  std::shared_ptr<metadata::IMetadata> metadata;
  ULO_RETURN_IF_FAILED(op, CreateNewEmptyMetadata(stream, tag, areas, metadata, View(*composed.originalMbr),
                                                  View(*composed.customMbr)))
      << "Failed to create new metadata";
  ULO_RETURN_IF_FAILED(op, CreateNewAuditLog(diskId, stream, *metadata)) << "Failed to create new audit storage";

  // imageParameters points at layout.parameters; both are locals of this method, so the pointer
  // stays valid through StartDeploy.
  const boot::PbeImageParameters imageParameters = layout.ForBootSubsystem();
  boot::BootGuardOwner guard;
  ULO_RETURN_IF_FAILED(op, deps.bootSubsystem->StartDeploy(diskNumber, View(*composed.customMbr), bootStreams,
                                                           &imageParameters, &options,
                                                           deps.cryptoModuleInitializer->GetCryptoModulePaths(),
                                                           deps.operationMode, useProxyLoader, guard))
      << "Failed to deploy preboot";
  op.Note() << "PBE image created and loader files deployed";

  // If the driver command fails, the staged loader files are removed before returning. A failed
  // StartDeploy returns earlier, without this cleanup.
  if (const ulo::ResultCode rc = SendDriverCommandToDeployPrebootTest(composed.customMbr); ulo::Failed(rc)) {
    op.Fail(rc) << "Failed to deploy PBE test on disk";
    RemoveStagedDeployment(guard);
    return op.Return(rc);
  }
  // From here on the disk carries the encryption MBR and is in a test-boot state: its
  // removal puts the boot managers back from the staged copies, so a failed finish keeps them.
  const ulo::ResultCode finished = guard->Finish();
  if (ulo::Failed(finished)) op.Fail(finished) << "Failed to finish deploy";
  return op.Return(finished);
}

// Errors here are only noted, never returned, so the caller's own failure code is what gets
// reported.
void DiskDeployment::RemoveStagedDeployment(boot::BootGuardOwner& guard) noexcept {
  const ulo::trace::Function fn("fde::endpoint::DiskDeployment::RemoveStagedDeployment");
  // The guard holds the boot manager files open; they must be closed before the folder goes.
  guard.reset();
  // The disk number picks out the staged deployment to remove; this runs after the guard has been
  // reset.
  if (const ulo::ResultCode rc = boot::RemoveStagedDeployment(diskObject()->GetDiskNumber()); ulo::Failed(rc)) {
    fn.ResultNote(rc) << "Failed to remove staged boot loader files";
  }
}

// The passport is read only so that it appears in the trace; the request pairs deployDiskId_ with
// the custom MBR composed in DeployPrebootTest.
ulo::ResultCode DiskDeployment::SendDriverCommandToDeployPrebootTest(
    const std::shared_ptr<streams::IAlignedBuffer>& customMbr) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::SendDriverCommandToDeployPrebootTest");
  drivers::DiskPassport passport;
  ULO_RETURN_IF_FAILED(op, disk()->GetDiskPassport(passport)) << "Failed to get disk passport";
  NotePassport(op, passport);
  const drivers::MbrUpdateRequest command{deployDiskId_, customMbr};
  ULO_RETURN_IF_FAILED(op, disk()->DeployPrebootTest(command)) << "Failed to deploy preboot test";
  return op.Return(0);
}

// The passport captured while the lock is acquired is handed to the caller only after the boot log
// has been read, so on any failure `passport` keeps its old value.
ulo::ResultCode DiskDeployment::GetPrebootTestStatus(drivers::DiskPassport& passport, ulo::types::string_t& bootLog,
                                                     drivers::DiskOperationAutoLock& lock) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::GetPrebootTestStatus");
  ULO_FAIL_IF(op, diskType() != kDiskTypeBoot, ulo::result::kInvalidArgument) << "Not a boot disk: " << diskType();
  drivers::DiskPassport current;
  ULO_RETURN_IF_FAILED(op, utils::AcquireOperationLock(lock, IsDiskPassportSuitableForGetPrebootTestStatus,
                                                       kScenarioStatus, &current, disk()))
      << "Failed to get operation lock";
  metadata::BootStreamSet bootStreams;
  ULO_RETURN_IF_FAILED(op, GetBootStreamSet(bootStreams)) << "Could not get boot stream set";
  // The dependency is checked only after the lock and the boot streams, so a missing boot
  // subsystem still costs the lock acquisition.
  ULO_FAIL_IF(op, !dependencies().bootSubsystem, ulo::result::kInvalidArgument) << "Could not read boot log";
  ULO_RETURN_IF_FAILED(op, dependencies().bootSubsystem->ReadBootLog(bootStreams, &bootLog)) << "Could not read boot log";
  passport = std::move(current);
  return op.Return(0);
}

// Differs from CompleteDecryption only in the disk-type check, the lock predicate and scenario,
// and the expected update state; both expect kExpectedConversionState.
ulo::ResultCode DiskDeployment::RemovePrebootTest(const drivers::DiskId& diskId,
                                                  drivers::DiskOperationAutoLock& lock) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::RemovePrebootTest");
  ULO_FAIL_IF(op, diskType() != kDiskTypeBoot, ulo::result::kInvalidArgument) << "Invalid disk type: " << diskType();
  ULO_RETURN_IF_FAILED(op, utils::AcquireOperationLock(lock, IsDiskPassportSuitableForRemovePrebootTest,
                                                       kScenarioRemoval, nullptr, disk()))
      << "Failed to get operation lock";
  // The caller's lock is held at this point, which is what the Unsafe suffix of the callee relies
  // on.
  ULO_RETURN_IF_FAILED(op, ObtainMbrAndCleanupDiskUnsafe(diskId, kExpectedConversionState, kRemovalUpdateState))
      << "Failed to finalize cleanup";
  return op.Return(0);
}

ulo::ResultCode DiskDeployment::CompleteDecryption(const drivers::DiskId& diskId,
                                                   drivers::DiskOperationAutoLock& lock) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::CompleteDecryption");
  ULO_RETURN_IF_FAILED(op, utils::AcquireOperationLock(lock, IsDiskPassportSuitableForDecryptionFinalization,
                                                       kScenarioDecryptionCompletion, nullptr, disk()))
      << "Failed to get operation lock";
  ULO_RETURN_IF_FAILED(op, ObtainMbrAndCleanupDiskUnsafe(diskId, kExpectedConversionState, kDecryptionUpdateState))
      << "Failed to finalize cleanup";
  return op.Return(0);
}

// Returns nothing: a failure to take the lock or to copy the log is recorded only on the trace
// operation, never reported to the caller.
void DiskDeployment::CopyBootLogToUloLog(drivers::DiskOperationAutoLock& lock) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::CopyBootLogToUloLog");
  if (const ulo::ResultCode rc = utils::AcquireOperationLock(lock, IsDiskSuitableForCopyingBootLogToUloLog,
                                                             kScenarioBootLogCopy, nullptr, disk());
      ulo::Failed(rc)) {
    op.Fail(rc) << "Failed to acquire operation lock";
    return;
  }
  op.result = CopyBootLogToUloLogUnsafe();
}

// `out` is optional and is assigned only when both states match. For example, a disk whose update
// state is the decryption state fails here with kDiskStateDoesNotAllow when kRemovalUpdateState is
// expected.
ulo::ResultCode DiskDeployment::OpenMetadataAndCheckExpectedState(std::uint32_t conversionState,
                                                                  std::uint32_t updateState,
                                                                  std::shared_ptr<metadata::IMetadata>* out) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::OpenMetadataAndCheckExpectedState");
  std::shared_ptr<metadata::IMetadata> metadata;
  ULO_RETURN_IF_FAILED(op, utils::OpenMetadataImpl(dependencies(), disk(), metadata)) << "Failed to open metadata";
  metadata::DiskStateInfo state{};
  ULO_RETURN_IF_FAILED(op, metadata->GetDiskStateInfo(state)) << "GetDiskStateInfo() failed";
  ULO_FAIL_IF(op, state.conversion_state() != conversionState || state.update_state() != updateState,
              kDiskStateDoesNotAllow)
      << "Unexpected conversionState: " << state.conversion_state() << "and updateState: " << state.update_state();
  if (out != nullptr) *out = std::move(metadata);
  return op.Return(0);
}

// Reads sector 0 from the live disk and fails when CheckStoredSector0BelongsToDisk rejects the
// stored original MBR for this disk.
ulo::ResultCode DiskDeployment::CheckOriginalMbrMatchesDisk(std::span<const std::uint8_t> originalMbr) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::CheckOriginalMbrMatchesDisk");
  std::shared_ptr<streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, OpenSectorDiskStream(stream)) << "OpenSectorDiskStream() failed";
  streams::AlignedBuffer sector;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(*stream, sector, 1))
      << "Failed to allocate memory for sector 0";
  ULO_RETURN_IF_FAILED(op, stream->Read(0, 1, sector.data())) << "Failed to read sector 0";
  ULO_RETURN_IF_FAILED(op, CheckStoredSector0BelongsToDisk(originalMbr, {sector.data(), sector.size()}))
      << "Stored original MBR does not belong to the disk";
  return op.Return(0);
}

// Both callers acquire the disk's operation lock before calling, and the metadata state is checked
// before anything is written.
ulo::ResultCode DiskDeployment::ObtainMbrAndCleanupDiskUnsafe(const drivers::DiskId& diskId,
                                                              std::uint32_t conversionState,
                                                              std::uint32_t updateState) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::ObtainMbrAndCleanupDiskUnsafe");
  const EndpointSubsystemDependencies& deps = dependencies();
  ULO_FAIL_IF(op, !deps.bootSubsystem || !deps.deploymentSupportSubsystem || !diskObject(), ulo::result::kInvalidArgument)
      << "Endpoint dependencies are not complete";
  std::shared_ptr<metadata::IMetadata> metadata;
  ULO_RETURN_IF_FAILED(op, OpenMetadataAndCheckExpectedState(conversionState, updateState, &metadata))
      << "Failed to open metadata";
  std::vector<std::uint8_t> originalMbr;
  ULO_RETURN_IF_FAILED(op, metadata->GetOriginalMbr(originalMbr)) << "Failed to get original MBR";
  // The stored MBR is matched against the disk before any boot loader or driver step, so a
  // mismatch changes nothing on the disk.
  ULO_RETURN_IF_FAILED(op, CheckOriginalMbrMatchesDisk(originalMbr)) << "Original MBR does not belong to the disk";
  drivers::DiskPassport passport;
  ULO_RETURN_IF_FAILED(op, disk()->GetDiskPassport(passport)) << "Failed to get disk passport";
  NotePassport(op, passport);

  boot::BootGuardOwner guard;
  metadata::BootStreamSet bootStreams;
  // kNotFound means the disk has no pre-boot areas: no removal is started and `guard` stays empty.
  // Any other failure aborts the cleanup.
  const ulo::ResultCode streamsResult = GetBootStreamSet(bootStreams);
  if (streamsResult == ulo::result::kNotFound) {
    op.Note() << "Preboot areas do not exist on given disk, assume disk is secondary or removable";
  } else {
    ULO_RETURN_IF_FAILED(op, streamsResult) << "Could not get boot stream set";
    std::shared_ptr<system::storage::DiskProperties> properties;
    ULO_RETURN_IF_FAILED(op, diskObject()->GetDiskProperties(properties)) << "failed to get disk properties";
    system::storage::PartitioningStyle style = system::storage::PartitioningStyle::Unknown;
    ULO_RETURN_IF_FAILED(op, properties->GetPartitioningStyle(style)) << "failed to get partition style";
    // The partitioning style is passed as its raw numeric value, together with the disk type, so
    // the boot subsystem can choose how to remove the loaders.
    ULO_RETURN_IF_FAILED(op, deps.bootSubsystem->StartRemove(diskObject()->GetDiskNumber(), bootStreams,
                                                             static_cast<std::uint32_t>(style), diskType(), guard))
        << "Failed to start remove boot loader(s)";
  }

  std::uint8_t exponent = 0;
  // The driver takes the original MBR in a buffer aligned to the disk's memory-alignment exponent,
  // so the vector is copied into such a buffer first.
  ULO_RETURN_IF_FAILED(op, disk()->GetMemoryAlignment(exponent)) << "Failed to get memory alignment";
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  ULO_RETURN_IF_FAILED(op, streams::MakeAlignedBuffer(originalMbr, exponent, &buffer)) << "Failed to make aligned buffer";
  ULO_RETURN_IF_FAILED(op, SendDriverCommandToRestoreOriginalMbrAndCleanupDisk(diskId, buffer))
      << "Could not perform disk cleanup";
  // The boot loaders are finished even when the files stay: otherwise the ESP would keep the
  // FDE folder and loaders for good.
  ulo::ResultCode result = deps.deploymentSupportSubsystem->DeleteAllProtectedFiles(diskObject().get());
  // A failed delete does not stop the guard from being finished, and of the two failures the
  // delete's code wins as the result.
  if (ulo::Failed(result)) op.Fail(result) << "Failed to delete protected files";
  // The guard exists only when StartRemove ran, that is, only for a disk that had boot streams.
  if (guard) {
    if (const ulo::ResultCode rc = guard->Finish(); ulo::Failed(rc)) {
      op.Fail(rc) << "Failed to finish remove boot loader(s)";
      if (!ulo::Failed(result)) result = rc;
    }
  }
  return op.Return(ulo::Failed(result) ? result : 0);
}

// The request pairs the caller's disk id with the aligned original MBR; the driver call both
// restores that MBR and returns the disk to the unmanaged state.
ulo::ResultCode DiskDeployment::SendDriverCommandToRestoreOriginalMbrAndCleanupDisk(
    const drivers::DiskId& diskId, const std::shared_ptr<streams::IAlignedBuffer>& originalMbr) noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskDeployment::SendDriverCommandToRestoreOriginalMbrAndCleanupDisk");
  const drivers::MbrUpdateRequest command{diskId, originalMbr};
  ULO_RETURN_IF_FAILED(op, disk()->ConvertDiskToUnmanagedState(command)) << "Failed to remove preboot test";
  return op.Return(0);
}

}  // namespace fde::endpoint
