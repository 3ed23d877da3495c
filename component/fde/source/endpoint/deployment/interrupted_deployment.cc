#include "endpoint/deployment/interrupted_deployment.h"

#include <algorithm>
#include <string>
#include <vector>

#include "boot/subsystem/staged_deployment_cleanup.h"
#include "component/ulo/io/file.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/precheck/area_file_names.h"
#include "drivers/facade/source/precheck/areas_info_json.h"
#include "endpoint/deployment/boot_disk.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "metadata/metadata_subsystem.h"
#include "system/storage/disk_object.h"

namespace fde::endpoint {
namespace {

constexpr std::size_t kSectorBytes = 512;
constexpr std::size_t kPartitionTableOffset = 446;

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
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// The precheck drivers set the metadata's states (conversion 0, update 1) right before they
// write the encryption MBR. A run that ended during that write left a sector whose first part
// is the new boot code: the metadata's copy of the original sector goes back, provided the
// sector still carries the disk's own partition table.
ulo::ResultCode RestoreBootSector(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                  const ulo::types::wstring_t& diskName, const ulo::types::wstring_t& dataFolder) {
  ulo::trace::Operation op("`anonymous-namespace'::RestoreBootSector");
  ULO_FAIL_IF(op, !dependencies.driversSubsystem || !dependencies.metadataSubsystem, ulo::result::kInvalidArgument)
      << "No drivers or metadata subsystem";
  fde::mbr::MetafileLocation location;
  ULO_RETURN_IF_FAILED(op, ReadMetafileLocation(dataFolder, location)) << "No metadata location";
  std::shared_ptr<fde::drivers::IDisk> disk;
  ULO_RETURN_IF_FAILED(op, dependencies.driversSubsystem->OpenDisk(diskName, disk)) << "Could not open disk";
  std::shared_ptr<fde::streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, fde::drivers::helpers::CreateAlignedDiskStream(disk, op.tracer(), stream))
      << "Could not open the disk's stream";
  std::shared_ptr<fde::metadata::IMetadata> metadata;
  ULO_RETURN_IF_FAILED(op, dependencies.metadataSubsystem->OpenReadOnly(stream, location, &metadata))
      << "Could not open metadata";
  fde::metadata::DiskStateInfo state;
  ULO_RETURN_IF_FAILED(op, metadata->GetDiskStateInfo(state)) << "GetDiskStateInfo() failed";
  if (state.conversion_state() != 0 || state.update_state() != 1) {
    op.Note() << "The deployment never reached its MBR write";
    return op.Return(0);
  }
  std::vector<std::uint8_t> original;
  ULO_RETURN_IF_FAILED(op, metadata->GetOriginalMbr(original)) << "Failed to get original MBR";
  ULO_FAIL_IF(op, original.size() < kSectorBytes, ulo::result::kInvalidArgument) << "Stored original MBR is too short";
  fde::streams::AlignedBuffer sector;
  ULO_RETURN_IF_FAILED(op, fde::streams::ISectorStream::AllocateAlignedBuffer(*stream, sector, 1))
      << "Failed to allocate memory for sector 0";
  ULO_RETURN_IF_FAILED(op, stream->Read(0, 1, sector.data())) << "Failed to read sector 0";
  if (std::equal(original.begin(), original.begin() + kSectorBytes, sector.data())) {
    op.Note() << "Sector 0 is the original";
    return op.Return(0);
  }
  ULO_FAIL_IF(op, !std::equal(original.begin() + kPartitionTableOffset, original.begin() + kSectorBytes,
                              sector.data() + kPartitionTableOffset),
              ulo::result::kInvalidState)
      << "Sector 0 does not carry the stored partition table, it is left alone";
  std::copy(original.begin(), original.begin() + kSectorBytes, sector.data());
  ULO_RETURN_IF_FAILED(op, stream->Write(0, 1, sector.data())) << "Failed to write sector 0";
  op.Note() << "Sector 0 restored from the metadata";
  return op.Return(0);
}

}  // namespace

void UndoInterruptedDeployment(const EndpointSubsystemDependencies& dependencies,
                               const ulo::types::wstring_t& dataFolder) {
  ulo::trace::Operation op("UndoInterruptedDeployment");
  ulo::types::wstring_t name;
  std::uint32_t number = 0;
  if (!LocateBootDisk(op, name, number)) {
    op.Return(0);
    return;
  }
  if (const ulo::ResultCode rc = RestoreBootSector(dependencies, name, dataFolder); ulo::Failed(rc))
    op.ResultNote(rc) << "Sector 0 not restored";
  // The boot subsystem keeps the staged folder while a boot manager is the FDE loader.
  if (const ulo::ResultCode rc = fde::boot::RemoveStagedDeployment(number); ulo::Failed(rc))
    op.ResultNote(rc) << "No staged boot loader files removed";
  op.Return(0);
}

}  // namespace fde::endpoint
