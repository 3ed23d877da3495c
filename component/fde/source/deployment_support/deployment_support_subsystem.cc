/*
 * Implements deployment support over a location manager that knows where protected files live.
 * Area creation and each deletion mode first gather a preamble from the dependencies: the drivers
 * subsystem, its global driver functions, the protection object and the file-name mapper. Area
 * creation hands these, with the sizes and disks, to ProtectedAreasConstructor. Deletion lists the
 * existing protected files for a mode; one by one it overwrites each file's head, disables its
 * defrag protection and removes it. Deducing unencrypted areas reads only the partition layout and
 * needs no preamble.
 */
#include "deployment_support/deployment_support_subsystem.h"

#include <new>

#include "component/ulo/io/file.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"
#include "deployment_support/deployment_support_subsystem_impl.h"
#include "deployment_support/fde_file_defrag_protection.h"
#include "deployment_support/path_components.h"
#include "deployment_support/protected_areas_constructor.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "platform/file.h"
#include "system/partitions/gpt_parser.h"
#include "system/storage/disk_properties.h"

namespace fde::deployment_support {

using protected_file::PathList;

// Builds the subsystem over a FixedLocationBasedLocationManager for `location`; `out` is assigned
// only when both allocations succeed.
ulo::ResultCode CreateDeploymentSupportSubsystemForPrecheck(const DeploymentSupportDependencies& dependencies,
                                                            const ulo::types::wstring_t& location,
                                                            std::shared_ptr<IDeploymentSupportSubsystem>& out) {
  const ulo::trace::Function fn("fde::deployment_support::CreateDeploymentSupportSubsystemForPrecheck");
  // The nothrow allocation turns a failed manager allocation into kOutOfMemory instead of an
  // exception.
  std::unique_ptr<protected_file::LocationManagerBase> manager(
      new (std::nothrow) protected_file::FixedLocationBasedLocationManager(location));
  ULO_FAIL_IF(fn, !manager, ulo::result::kOutOfMemory)
      << "Failed to create protected areas location manager";
  std::shared_ptr<IDeploymentSupportSubsystem> subsystem;
  // make_shared can throw. Its bad_alloc is caught and reported as kUnspecifiedError, and the
  // unique_ptr still frees the manager on that path.
  try {
    subsystem = std::make_shared<DeploymentSupportSubsystem>(dependencies, std::move(manager));
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create deployment support subsystem";
  }
  out = std::move(subsystem);
  return 0;
}

// Fills the preamble in a fixed order and stops at the first failure. The driver can only be
// opened after the drivers subsystem has been fetched, because OpenDriverGlobalFunctions is called
// on it. Fields filled before a failure are released along with the preamble.
template <class Scope>
ulo::ResultCode DeploymentSupportSubsystem::TakePreamble(Scope& scope, Preamble& preamble) {
  ULO_RETURN_IF_FAILED(scope, dependencies_.GetDriverSubsystemPtr(preamble.driversSubsystem))
      << "failed to get driver subsystem ptr";
  ULO_RETURN_IF_FAILED(scope, preamble.driversSubsystem->OpenDriverGlobalFunctions(preamble.driver))
      << "OpenDriverGlobalFunctions failed";
  ULO_RETURN_IF_FAILED(scope, dependencies_.GetQvifDefragProtection(preamble.protection))
      << "failed to get FDE protection";
  ULO_RETURN_IF_FAILED(scope, dependencies_.GetFileNameMapper(preamble.mapper)) << "failed to get filename mapper";
  return 0;
}

// Shared body of primary and secondary creation. A null oldAreas selects the primary trace name
// and message; a non-null one selects the secondary ones and passes the earlier areas on to the
// constructor.
ulo::ResultCode DeploymentSupportSubsystem::CreateAreas(std::uint32_t diskType,
                                                        const metadata::UnencryptedAreas* oldAreas,
                                                        const ProtectedAreasSizes& sizes,
                                                        const std::shared_ptr<drivers::IDisk>& disk,
                                                        const std::shared_ptr<system::storage::IDiskObject>& storageDisk,
                                                        metadata::UnencryptedAreas& areas) {
  ulo::trace::Operation op(oldAreas == nullptr
                               ? "fde::deployment_support::DeploymentSupportSubsystem::CreatePrimaryAreas"
                               : "fde::deployment_support::DeploymentSupportSubsystem::CreateSecondaryAreas");
  Preamble preamble;
  // A preamble failure is returned as is, before any constructor is built.
  if (const ulo::ResultCode rc = TakePreamble(op, preamble); rc < 0) return op.Return(rc);
  ProtectedAreasConstructor constructor(sizes, disk, storageDisk, preamble.protection.get(), preamble.mapper.get(),
                                        preamble.driver);
  // The current version string goes to Create together with the location manager, which stays
  // owned by the subsystem.
  const String version = GetCurrentVersionString();
  ULO_RETURN_IF_FAILED(op, constructor.Create(diskType, version, *locationManager_, oldAreas, areas))
      << (oldAreas == nullptr ? "failed to create primary areas" : "failed to create secondary areas");
  return op.Return(0);
}

ulo::ResultCode DeploymentSupportSubsystem::CreatePrimaryAreas(
    std::uint32_t diskType, const ProtectedAreasSizes& sizes, const std::shared_ptr<drivers::IDisk>& disk,
    const std::shared_ptr<system::storage::IDiskObject>& storageDisk, metadata::UnencryptedAreas& areas) {
  return CreateAreas(diskType, nullptr, sizes, disk, storageDisk, areas);
}

// Takes the disks by value, unlike the primary form, and forwards the address of oldAreas so
// CreateAreas follows the secondary path.
ulo::ResultCode DeploymentSupportSubsystem::CreateSecondaryAreas(
    std::uint32_t diskType, const metadata::UnencryptedAreas& oldAreas, const ProtectedAreasSizes& sizes,
    std::shared_ptr<drivers::IDisk> disk, std::shared_ptr<system::storage::IDiskObject> storageDisk,
    metadata::UnencryptedAreas& areas) {
  return CreateAreas(diskType, &oldAreas, sizes, disk, storageDisk, areas);
}

// Picks the trace name and failure text from the mode. kAllFiles and kOldInstance each get their
// own, and every other value is traced as the new instance, so kNewInstance falls into that last
// branch.
ulo::ResultCode DeploymentSupportSubsystem::DeleteWithMode(system::storage::IDiskObject* disk, std::uint32_t mode) {
  const char* name = mode == protected_file::kAllFiles
                         ? "fde::deployment_support::DeploymentSupportSubsystem::DeleteAllProtectedFiles"
                     : mode == protected_file::kOldInstance
                         ? "fde::deployment_support::DeploymentSupportSubsystem::DeleteOldInstanceOfProtectedFiles"
                         : "fde::deployment_support::DeploymentSupportSubsystem::DeleteNewInstanceOfProtectedFiles";
  const char* failure = mode == protected_file::kAllFiles     ? "failed to delete all protected files"
                        : mode == protected_file::kOldInstance ? "failed to delete old protected files"
                                                              : "failed to delete new protected files";
  ulo::trace::Operation op(name);
  Preamble preamble;
  // The whole preamble is gathered although only the driver, mapper and protection are passed on;
  // all four stay held until the call returns.
  if (const ulo::ResultCode rc = TakePreamble(op, preamble); rc < 0) return op.Return(rc);
  ULO_RETURN_IF_FAILED(op, DeleteProtectedFilesWithMethod(*locationManager_, preamble.mapper.get(),
                                                          preamble.protection.get(), preamble.driver, disk, mode))
      << failure;
  return op.Return(0);
}

ulo::ResultCode DeploymentSupportSubsystem::DeleteAllProtectedFiles(system::storage::IDiskObject* disk) {
  return DeleteWithMode(disk, protected_file::kAllFiles);
}

ulo::ResultCode DeploymentSupportSubsystem::DeleteOldInstanceOfProtectedFiles(system::storage::IDiskObject* disk) {
  return DeleteWithMode(disk, protected_file::kOldInstance);
}

ulo::ResultCode DeploymentSupportSubsystem::DeleteNewInstanceOfProtectedFiles(system::storage::IDiskObject* disk) {
  return DeleteWithMode(disk, protected_file::kNewInstance);
}

// Static, so it works with any location manager. It lists the protected files that exist on the
// disk for `mode`, reads the disk's sector size and deletes each file. Nothing is deleted if the
// listing or either property read fails.
ulo::ResultCode DeploymentSupportSubsystem::DeleteProtectedFilesWithMethod(
    protected_file::LocationManagerBase& locationManager, IFileNameMapper* mapper, IFdeProtection* protection,
    const std::shared_ptr<drivers::IDriver>& driver, system::storage::IDiskObject* disk, std::uint32_t mode) {
  ulo::trace::Operation op("fde::deployment_support::DeploymentSupportSubsystem::DeleteProtectedFilesWithMethod");
  PathList paths;
  ULO_RETURN_IF_FAILED(op, locationManager.EnumerateExistingProtectedFiles(*disk, mode, paths))
      << "failed to enumerate protected files";
  std::shared_ptr<system::storage::DiskProperties> properties;
  // The sector size sets how many leading bytes of each file are overwritten before the file is
  // removed.
  ULO_RETURN_IF_FAILED(op, disk->GetDiskProperties(properties)) << "failed to get disk properties";
  std::uint16_t sectorSize = 0;
  ULO_RETURN_IF_FAILED(op, properties->GetSectorSize(sectorSize)) << "failed to get sector size";
  ULO_RETURN_IF_FAILED(op, DeleteAllFiles(mapper, protection, driver, paths, sectorSize))
      << "failed to delete protected files";
  return op.Return(0);
}

// Walks the list in order. Files before a failing one are already gone, and the rest are left in
// place.
ulo::ResultCode DeploymentSupportSubsystem::DeleteAllFiles(IFileNameMapper* mapper, IFdeProtection* protection,
                                                           const std::shared_ptr<drivers::IDriver>& driver,
                                                           const PathList& paths, std::uint16_t sectorSize) {
  ulo::trace::Operation op("fde::deployment_support::DeploymentSupportSubsystem::DeleteAllFiles");
  for (const auto& path : paths) {
    ULO_RETURN_IF_FAILED(op, UnprotectAndDeleteFile(driver, path, sectorSize, mapper, protection))
        << "failed to delete file [" << path << "]";
  }
  return op.Return(0);
}

// For each file, overwrites up to one sector's worth of leading bytes, switches off defrag
// protection, then removes the file. Only the last two steps can fail the call.
ulo::ResultCode DeploymentSupportSubsystem::UnprotectAndDeleteFile(const std::shared_ptr<drivers::IDriver>& driver,
                                                                   const ulo::types::wstring_t& path,
                                                                   std::uint16_t sectorSize, IFileNameMapper* mapper,
                                                                   IFdeProtection* protection) {
  ulo::trace::Operation op("fde::deployment_support::DeploymentSupportSubsystem::UnprotectAndDeleteFile");
  // The file is going anyway; spoiling its head only keeps a later reader from trusting it.
  op.ResultNote(WipeFileContentPartly(path, sectorSize), ulo::trace_level::kInfo) << "wiping status";
  // Built per file from the raw pointers and the driver. Passing false takes the disable branch,
  // which fails only if the file name cannot be converted or copied.
  FdeFileDefragProtection defragProtection(protection, mapper, driver);
  ULO_RETURN_IF_FAILED(op, defragProtection.DoProtectSingleFile(path, false))
      << "failed to disable protection for file [" << path << "]";
  // The file is removed only after its protection has been switched off.
  ULO_RETURN_IF_FAILED(op, ulo::filesystem::RemoveFile(path)) << "failed to remove file [" << path << "]";
  return op.Return(0);
}

// Opens an existing file for writing, so a missing file fails here. It then writes count bytes of
// 0xAA at the start, checks the written count and flushes. With a length of 512, a 300-byte file
// gets count 300 and a 4096-byte file gets 512.
ulo::ResultCode WipeFileContentPartly(const ulo::types::wstring_t& path, std::uint32_t length) {
  ulo::trace::Operation op("fde::deployment_support::`anonymous-namespace'::WipeFileContentPartly");
  ulo::File file;
  ULO_RETURN_IF_FAILED(op, file.Create(path.data(), ulo::File::kWrite, ulo::File::kOpenExisting))
      << "Create file error. File: " << path;
  std::uint64_t size = 0;
  ULO_RETURN_IF_FAILED(op, file.GetSize(&size)) << "Get file size error. File: " << path;
  // A zero-size file is only noted: count is then 0 and an empty write still runs.
  if (size == 0) op.Note(ulo::trace_level::kAlways) << "File size is ZERO!";
  // The smaller of size and length always fits in 32 bits, because length does.
  const auto count = static_cast<std::uint32_t>(size < length ? size : length);
  std::vector<std::uint8_t> buffer;
  try {
    // assign can throw bad_alloc; it is turned into kOutOfMemory.
    buffer.assign(count, 0xAA);
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to resize buffer";
  }
  std::uint32_t written = 0;
  ULO_RETURN_IF_FAILED(op, file.Write(buffer.data(), count, &written)) << "Write to file error. File: " << path;
  // A short write counts as failure with kUnexpected, and both counts are reported.
  ULO_FAIL_IF(op, written != count, ulo::result::kUnexpected)
      << "Write to file error. bytesWritten != buffer.size(). File: " << path << ". bytesWritten=" << written
      << ". buffer.size()=" << count;
  // Flushed before the explicit close, so the overwrite is pushed out before the caller goes on to
  // remove the file.
  ULO_RETURN_IF_FAILED(op, file.Flush()) << "Flush file error. File: " << path;
  file.CloseNoThrow();
  return op.Return(0);
}

// Derives unencrypted areas from the partition table alone. GPT recognition runs on every disk.
// Then a removable disk gets an empty list, a GPT disk gets its GPT-collected areas, and any other
// disk gets the areas of its extended boot records.
ulo::ResultCode DeploymentSupportSubsystem::DeduceUnencryptedAreasFromDiskLayout(std::uint32_t diskType,
                                                                                 system::storage::IDiskObject* disk,
                                                                                 metadata::UnencryptedAreas& areas) {
  ulo::trace::Operation op("fde::deployment_support::DeploymentSupportSubsystem::DeduceUnencryptedAreasFromDiskLayout");
  std::shared_ptr<fde::streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, disk->OpenStream(stream)) << "GptRecognize() failed";
  bool isGpt = false;
  // Recognition reads through a sector stream opened on the disk; the stream is released when the
  // call returns.
  ULO_RETURN_IF_FAILED(op, system::storage::gpt::GptRecognize(::GetTracer(), *stream, isGpt)) << "GptRecognize() failed";
  metadata::UnencryptedAreasList list;
  if (diskType == kRemovableDiskType) {
    // Nothing of a removable drive stays in clear.
  } else if (isGpt) {
    ULO_RETURN_IF_FAILED(op, GptCollectNonEncryptedAreas(*disk, list)) << "GptCollectNonEncryptedAreas() failed";
  } else {
    if (const ulo::ResultCode rc =
            AppendExtendedBootRecordAreas(*disk, list, "failed to insert ebrArea to vector, vector size: ");
        rc < 0) {
      return op.Return(rc);
    }
  }
  // Built into a local first, so `areas` is replaced only when InitializeForRecovery succeeds. A
  // removable disk's empty list also passes through this step.
  metadata::UnencryptedAreas deduced;
  ULO_RETURN_IF_FAILED(op, deduced.InitializeForRecovery(list)) << "failed to create unencrypted areas";
  areas = deduced;
  return op.Return(0);
}

}  // namespace fde::deployment_support
