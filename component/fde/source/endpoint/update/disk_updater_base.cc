/*
 * Holds the steps shared by the boot and secondary disk updaters. The finalize methods first ask
 * the driver to commit or roll back the format update. They then have the deployment-support
 * subsystem delete the protected files of the instance no longer used. MigrateMetadata copies
 * authentication data, disk state information and encryption space policy from the old metadata
 * instance to the new one, in that order, stopping at the first failure. MigrateAuditLog carries
 * the audit log over or starts a new one, and each missing subsystem dependency is reported as
 * kInvalidArgument.
 */
#include "endpoint/update/disk_updater_base.h"

#include <vector>

#include "auth/facade/subsystem/authentication_subsystem.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "metadata/metadata_records.h"

namespace fde::endpoint::update {
namespace {


// Appends rather than assigns, so the target ends up as a copy of the source only when it starts
// empty; the append's code is returned.
ulo::ResultCode CopyInto(const std::vector<std::uint8_t>& source, auth::facade::ByteVector& target) noexcept {
  return target.append(source.data(), source.data() + source.size());
}

// A view over the vector's bytes without copying; it is valid only while that vector lives, here
// the local migrated record.
std::span<const std::uint8_t> View(const auth::facade::ByteVector& bytes) noexcept {
  return {bytes.data(), bytes.size()};
}

}  // namespace

ulo::ResultCode DiskUpdaterBase::FinalizeCompleteOperation() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskUpdaterBase::FinalizeCompleteOperation");
  // Checked before the commit, so a missing subsystem fails before the driver changes anything.
  ULO_FAIL_IF(op, !dependencies().deploymentSupportSubsystem, ulo::result::kInvalidArgument)
      << "failed to delete old instance of protected files";
  ULO_RETURN_IF_FAILED(op, disk()->CommitFormatUpdate()) << "failed to complete update";
  // Runs only after a successful commit; if the deletion fails, the commit stays done.
  ULO_RETURN_IF_FAILED(op, dependencies().deploymentSupportSubsystem->DeleteOldInstanceOfProtectedFiles(
                               diskObject().get()))
      << "failed to delete old instance of protected files";
  return op.Return(0);
}

ulo::ResultCode DiskUpdaterBase::FinalizeRollbackOperation() noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskUpdaterBase::FinalizeRollbackOperation");
  ULO_FAIL_IF(op, !dependencies().deploymentSupportSubsystem, ulo::result::kInvalidArgument)
      << "failed to delete new instance of protected files";
  // Same order as completing: the driver rolls back first, then the new instance's files are
  // deleted.
  ULO_RETURN_IF_FAILED(op, disk()->RollbackFormatUpdate()) << "failed to rollback update";
  ULO_RETURN_IF_FAILED(op, dependencies().deploymentSupportSubsystem->DeleteNewInstanceOfProtectedFiles(
                               diskObject().get()))
      << "failed to delete new instance of protected files";
  return op.Return(0);
}

ulo::ResultCode DiskUpdaterBase::MigrateMetadata(metadata::IMetadata& oldMetadata,
                                                 metadata::IMetadata& newMetadata) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskUpdaterBase::MigrateMetadata");
  // The first failure stops migration, leaving the new instance with only the parts already
  // written.
  ULO_RETURN_IF_FAILED(op, MigrateAuthdata(oldMetadata, newMetadata)) << "failed to migrate authdata";
  ULO_RETURN_IF_FAILED(op, MigrateDiskStateInfo(oldMetadata, newMetadata)) << "failed to migrate disk state info";
  ULO_RETURN_IF_FAILED(op, MigrateEncryptionSpacePolicy(oldMetadata, newMetadata))
      << "failed to migrate encryption space policy";
  op.Note() << "metadata successfully migrated";
  return op.Return(0);
}

ulo::ResultCode DiskUpdaterBase::MigrateAuthdata(metadata::IMetadata& oldMetadata,
                                                 metadata::IMetadata& newMetadata) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskUpdaterBase::MigrateAuthdata");
  // The byte vectors can throw on allocation; the catch below turns any exception into a result
  // code.
  try {
    std::vector<std::uint8_t> authdata;
    ULO_RETURN_IF_FAILED(op, oldMetadata.GetAuthdata(authdata)) << "failed to open OLD authdata stream";
    std::vector<std::uint8_t> dekId;
    std::vector<std::uint8_t> dekHash;
    ULO_RETURN_IF_FAILED(op, oldMetadata.GetDataEncryptionKeyInfo(dekId, dekHash)) << "failed to get DEK info";

    auth::facade::RawAuthenticationData source;
    // Each field is copied from the old instance's std::vector buffers into the facade's own byte
    // vectors before migration.
    ULO_RETURN_IF_FAILED(op, CopyInto(dekId, source.dekId)) << "failed to migrate authdata";
    ULO_RETURN_IF_FAILED(op, CopyInto(dekHash, source.dekHash)) << "failed to migrate authdata";
    ULO_RETURN_IF_FAILED(op, CopyInto(authdata, source.rawData)) << "failed to migrate authdata";
    ULO_FAIL_IF(op, !dependencies().authenticationSubsystem, ulo::result::kInvalidArgument) << "failed to migrate authdata";
    // No master key: only data already in a format that needs none can be carried over.
    const auth::facade::Key noMasterKey;
    auth::facade::RawAuthenticationData migrated;
    // Migrate reads source and fills migrated, whose fields are then written to the new instance.
    ULO_RETURN_IF_FAILED(op, dependencies().authenticationSubsystem->Migrate(noMasterKey, source, migrated))
        << "failed to migrate authdata";

    // Authdata is written before the DEK info, so a failing second write leaves the new instance
    // with authdata only.
    ULO_RETURN_IF_FAILED(op, newMetadata.SetAuthdata(View(migrated.rawData))) << "failed to write NEW authdata";
    ULO_RETURN_IF_FAILED(op, newMetadata.SetDataEncryptionKeyInfo(View(migrated.dekId), View(migrated.dekHash)))
        << "failed to set DEK info";
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
  return op.Return(0);
}

ulo::ResultCode DiskUpdaterBase::MigrateDiskStateInfo(metadata::IMetadata& oldMetadata,
                                                      metadata::IMetadata& newMetadata) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskUpdaterBase::MigrateDiskStateInfo");
  metadata::DiskStateInfo info;
  // Disk state information is copied exactly as read.
  ULO_RETURN_IF_FAILED(op, oldMetadata.GetDiskStateInfo(info)) << "failed to get OLD metadata disk state info";
  ULO_RETURN_IF_FAILED(op, newMetadata.SetDiskStateInfo(info)) << "failed to set disk state info for NEW metadata";
  return op.Return(0);
}

ulo::ResultCode DiskUpdaterBase::MigrateEncryptionSpacePolicy(metadata::IMetadata& oldMetadata,
                                                              metadata::IMetadata& newMetadata) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskUpdaterBase::MigrateEncryptionSpacePolicy");
  std::uint32_t policy = 0;
  ULO_RETURN_IF_FAILED(op, oldMetadata.GetEncryptionSpacePolicy(policy)) << "failed to get encryption space policy";
  ULO_RETURN_IF_FAILED(op, newMetadata.SetEncryptionSpacePolicy(policy)) << "failed to set encryption space policy";
  return op.Return(0);
}

ulo::ResultCode DiskUpdaterBase::MigrateAuditLog(const std::shared_ptr<streams::ISectorStream>& stream,
                                                 metadata::IMetadata& oldMetadata,
                                                 metadata::IMetadata& newMetadata) noexcept {
  ulo::trace::Operation op("fde::endpoint::update::DiskUpdaterBase::MigrateAuditLog");
  bool available = false;
  // Whether the old instance has a log decides between migrating that log and creating a fresh
  // one.
  ULO_RETURN_IF_FAILED(op, metadata::IsAuditlogStreamSetAvailable(oldMetadata, available))
      << "Failed to get audit steam availability for old metadata instance";
  if (available) {
    std::shared_ptr<streams::ISectorStream> oldLog;
    ULO_RETURN_IF_FAILED(op, metadata::OpenAuditlogStreamSet(stream, oldMetadata, oldLog))
        << "failed to open old audit stream set";
    std::shared_ptr<streams::ISectorStream> newLog;
    // Both logs are opened over the same sector stream; only the metadata instance differs.
    ULO_RETURN_IF_FAILED(op, metadata::OpenAuditlogStreamSet(stream, newMetadata, newLog))
        << "failed to open new audit stream set";
    ULO_FAIL_IF(op, !dependencies().auditSubsystem, ulo::result::kInvalidArgument) << "failed to migrate audit log";
    ULO_RETURN_IF_FAILED(op, dependencies().auditSubsystem->Migrate(*oldLog, *newLog)) << "failed to migrate audit log";
    op.Note() << "audit log successfully migrated";
    return op.Return(0);
  }
  drivers::DiskPassport passport;
  // With no old log, the new one is created for the disk id read from the driver's current
  // passport.
  ULO_RETURN_IF_FAILED(op, disk()->GetDiskPassport(passport)) << "failed to get disk passport";
  ULO_RETURN_IF_FAILED(op, CreateNewAuditLog(passport.diskId, stream, newMetadata)) << "failed to create audit log";
  op.Note() << "audit log successfully created";
  return op.Return(0);
}

}  // namespace fde::endpoint::update
