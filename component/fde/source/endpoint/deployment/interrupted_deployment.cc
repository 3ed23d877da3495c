#include "endpoint/deployment/interrupted_deployment.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser/error.hpp>

#include "boot/subsystem/staged_deployment_cleanup.h"
#include "component/ulo/io/file.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/precheck/area_file_names.h"
#include "drivers/facade/source/precheck/areas_info_json.h"
#include "endpoint/deployment/boot_disk.h"
#include "endpoint/deployment/encryption_mbr_trace.h"
#include "endpoint/deployment/stored_boot_sector.h"
#include "endpoint/deployment/unwritten_metadata.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "metadata/metadata_subsystem.h"
#include "system/storage/disk_object.h"
#include "system/storage/disk_properties.h"

namespace fde::endpoint {
namespace {

// Where the metadata replicas are, from the precheck drivers' list of areas in the data folder.
ulo::ResultCode ReadMetafileLocation(const ulo::types::wstring_t& dataFolder, fde::mbr::MetafileLocation& location) {
  ulo::trace::Operation op("`anonymous-namespace'::ReadMetafileLocation");
  try {
    std::u16string path(dataFolder.data(), dataFolder.size());
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    path += fde::drivers::kAreasInfoFileName;
    ulo::File file;
    ULO_RETURN_IF_FAILED(op, file.Create(path.c_str(), ulo::File::kRead | ulo::File::kShareRead, ulo::File::kOpenExisting))
        << "No areas file " << path;
    std::uint64_t size = 0;
    ULO_RETURN_IF_FAILED(op, file.GetSize(&size)) << "Cannot size " << path;
    ULO_FAIL_IF(op, size > fde::drivers::kMaxAreasInfoBytes, ulo::result::kInvalidArgument) << "Areas file too large";
    std::string text(static_cast<std::size_t>(size), '\0');
    std::uint32_t done = 0;
    if (size != 0) {
      ULO_RETURN_IF_FAILED(op, file.Read(text.data(), static_cast<std::uint32_t>(size), &done)) << "Cannot read " << path;
    }
    ULO_FAIL_IF(op, done != size, ulo::result::kInvalidArgument) << "Short read of " << path;
    const fde::drivers::AreaInfoList areas = fde::drivers::ReadAreasInfoJson(text, "areas_info.json");
    // A list that names files elsewhere is not one this program wrote: its offsets are not trusted either.
    for (const fde::drivers::AreaInfo& info : areas) {
      ULO_FAIL_IF(op,
                  !fde::drivers::IsAreaFileInDataFolder(std::u16string_view(dataFolder.data(), dataFolder.size()),
                                                        std::u16string_view(info.filename.data(), info.filename.size())),
                  ulo::result::kInvalidArgument)
          << "area file is not in the data folder: " << info.filename;
    }
    for (const fde::drivers::AreaInfo& info : areas) {
      const fde::metadata::UnencryptedArea& area = info.area;
      if (area.type >= fde::metadata::predefined_area::Metadata0 && area.type <= fde::metadata::predefined_area::Metadata2)
        location.offsets[area.type - fde::metadata::predefined_area::Metadata0] = area.location.offset;
      if (area.type == fde::metadata::predefined_area::Metadata0)
        location.size = static_cast<std::uint32_t>(area.location.length);
    }
    ULO_FAIL_IF(op, !location.IsValid(), ulo::result::kNotFound) << "No metadata areas in " << path;
    return op.Return(0);
  } catch (const boost::property_tree::json_parser::json_parser_error& e) {
    // Text that is not the list the drivers write is a damaged list, as a hostile name is.
    return op.Fail(ulo::result::kInvalidArgument) << "Damaged areas list: " << e.what();
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Whether every metadata replica the areas list names lies on the disk: the list is a file
// in the data folder, and nothing is read or written at offsets that are not the disk's.
bool ReplicasLieOnTheDisk(const fde::mbr::MetafileLocation& location, const fde::streams::ISectorStream& disk) {
  const std::uint64_t sectorBytes = disk.GetSectorSize();
  if (sectorBytes == 0 || disk.GetStreamSize() > UINT64_MAX / sectorBytes) return false;
  const std::uint64_t diskBytes = disk.GetStreamSize() * sectorBytes;
  for (const std::uint64_t offset : location.offsets) {
    if (offset % sectorBytes != 0 || location.size % sectorBytes != 0 || offset > diskBytes ||
        location.size > diskBytes - offset) {
      return false;
    }
  }
  return true;
}

// The precheck drivers set the metadata's states (conversion 0, update 1) right before they
// write the encryption MBR. A run that ended during that write left a sector whose first part
// is the new boot code: the metadata's copy of the original sector goes back, provided it
// belongs to this disk.
ulo::ResultCode RestoreBootSector(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                  const ulo::types::wstring_t& diskName, const fde::mbr::MetafileLocation& location) {
  ulo::trace::Operation op("`anonymous-namespace'::RestoreBootSector");
  ULO_FAIL_IF(op, !dependencies.driversSubsystem || !dependencies.metadataSubsystem, ulo::result::kInvalidArgument)
      << "No drivers or metadata subsystem";
  std::shared_ptr<fde::drivers::IDisk> disk;
  ULO_RETURN_IF_FAILED(op, dependencies.driversSubsystem->OpenDisk(diskName, disk)) << "Could not open disk";
  std::shared_ptr<fde::streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, fde::drivers::helpers::CreateAlignedDiskStream(disk, op.tracer(), stream))
      << "Could not open the disk's stream";
  ULO_FAIL_IF(op, !location.IsValid() || !ReplicasLieOnTheDisk(location, *stream), ulo::result::kOutOfRange)
      << "The areas list places the metadata off the disk";
  std::shared_ptr<fde::metadata::IMetadata> metadata;
  if (const ulo::ResultCode rc = dependencies.metadataSubsystem->OpenReadOnly(stream, location, &metadata);
      ulo::Failed(rc)) {
    // A run cut short before its metadata was written leaves blank replicas, zero from their
    // first byte to their last: it never came near sector 0. Metadata that is there but cannot
    // be read, down to a single byte of it, may hold the only original sector 0, and so may
    // places that cannot be read, unless sector 0 was never written.
    bool unwritten = false;
    ULO_RETURN_IF_FAILED(op, CheckMetadataUnwritten(stream, location, unwritten))
        << "Could not open metadata, nor check that none was written";
    if (unwritten) {
      op.ResultNote(rc, ulo::trace_level::kInfo) << "No metadata was written: the deployment never reached its MBR write";
      return op.Return(0);
    }
    // A run cut short while it wrote the metadata leaves replicas that cannot be opened, and
    // the MBR comes long after them: without a trace of it sector 0 is the original.
    bool mayHoldEncryptionMbr = true;
    if (dependencies.bootSubsystem &&
        ulo::Succeeded(CheckSector0MayHoldEncryptionMbr(*dependencies.bootSubsystem, *stream, mayHoldEncryptionMbr)) &&
        !mayHoldEncryptionMbr) {
      op.ResultNote(rc, ulo::trace_level::kInfo)
          << "Metadata that cannot be opened, and nothing of the encryption MBR in sector 0: the deployment never "
             "reached its MBR write";
      return op.Return(0);
    }
    return op.Fail(rc) << "Could not open metadata";
  }
  fde::metadata::DiskStateInfo state;
  ULO_RETURN_IF_FAILED(op, metadata->GetDiskStateInfo(state)) << "GetDiskStateInfo() failed";
  if (state.conversion_state() != 0 || state.update_state() != 1) {
    op.Note() << "The deployment never reached its MBR write";
    return op.Return(0);
  }
  std::vector<std::uint8_t> original;
  ULO_RETURN_IF_FAILED(op, metadata->GetOriginalMbr(original)) << "Failed to get original MBR";
  fde::streams::AlignedBuffer sector;
  ULO_RETURN_IF_FAILED(op, fde::streams::ISectorStream::AllocateAlignedBuffer(*stream, sector, 1))
      << "Failed to allocate memory for sector 0";
  ULO_RETURN_IF_FAILED(op, stream->Read(0, 1, sector.data())) << "Failed to read sector 0";
  if (original.size() == sector.size() && std::equal(original.begin(), original.end(), sector.data())) {
    op.Note() << "Sector 0 is the original";
    return op.Return(0);
  }
  ULO_RETURN_IF_FAILED(op, CheckStoredSector0BelongsToDisk(original, {sector.data(), sector.size()}))
      << "Sector 0 does not carry the stored partition table, it is left alone";
  std::copy(original.begin(), original.end(), sector.data());
  ULO_RETURN_IF_FAILED(op, stream->Write(0, 1, sector.data())) << "Failed to write sector 0";
  op.Note() << "Sector 0 restored from the metadata";
  return op.Return(0);
}

ulo::ResultCode IsGptDisk(ulo::trace::Operation& op, const ulo::types::wstring_t& name, bool& gpt) {
  std::shared_ptr<fde::system::storage::DiskObject> disk;
  ULO_RETURN_IF_FAILED(op, fde::system::storage::helpers::OpenDisk(op.tracer(), name, disk)) << "Could not open disk";
  std::shared_ptr<fde::system::storage::DiskProperties> properties;
  ULO_RETURN_IF_FAILED(op, disk->GetDiskProperties(properties)) << "failed to get disk properties";
  fde::system::storage::PartitioningStyle style = fde::system::storage::PartitioningStyle::Unknown;
  ULO_RETURN_IF_FAILED(op, properties->GetPartitioningStyle(style)) << "failed to get partition style";
  gpt = style == fde::system::storage::PartitioningStyle::Gpt;
  return 0;
}

}  // namespace

ulo::ResultCode UndoInterruptedDeployment(const EndpointSubsystemDependencies& dependencies,
                                          const ulo::types::wstring_t& dataFolder) {
  ulo::trace::Operation op("UndoInterruptedDeployment");
  try {
    ulo::ResultCode result = 0;
    const auto keepFirst = [&result](ulo::ResultCode rc) {
      if (ulo::Failed(rc) && !ulo::Failed(result)) result = rc;
    };
    ulo::types::wstring_t name;
    std::uint32_t number = 0;
    const bool located = LocateBootDisk(op, name, number);
    // The areas list comes before anything else the deployment writes: without it there is
    // nothing to undo, and a machine that was never deployed cleans up.
    fde::mbr::MetafileLocation location;
    if (const ulo::ResultCode listed = ReadMetafileLocation(dataFolder, location);
        listed == ulo::result::kFileNotFound || listed == ulo::result::kPathNotFound) {
      op.Note() << "No areas list: the deployment never created its areas";
    } else if (ulo::Failed(listed)) {
      op.ResultNote(listed) << "Sector 0 cannot be checked without the areas list";
      keepFirst(listed);
    } else if (!located) {
      op.ResultNote(ulo::result::kNotFound) << "Sector 0 cannot be checked without the boot disk";
      keepFirst(ulo::result::kNotFound);
    } else if (const ulo::ResultCode rc = RestoreBootSector(dependencies, name, location); ulo::Failed(rc)) {
      op.ResultNote(rc) << "Sector 0 not restored";
      keepFirst(rc);
    }
    if (located) {
      // The boot subsystem keeps the staged folder while a boot manager is the FDE loader. A
      // disk without an EFI system partition (an MBR disk, or a GPT disk without one) has no
      // staged folder.
      bool gpt = false;
      if (const ulo::ResultCode rc = IsGptDisk(op, name, gpt); ulo::Failed(rc)) {
        op.ResultNote(rc) << "The boot disk's partition style is unknown, staged boot loader files not checked";
        keepFirst(rc);
      } else if (!gpt) {
        op.Note() << "An MBR disk, no staged boot loader files";
      } else if (const ulo::ResultCode removed = fde::boot::RemoveStagedDeployment(number);
                 removed == ulo::result::kNotFound) {
        op.Note() << "No EFI system partition, no staged boot loader files";
      } else if (ulo::Failed(removed)) {
        op.ResultNote(removed) << "No staged boot loader files removed";
        keepFirst(removed);
      }
    }
    return op.Return(result);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::endpoint
