/*
 * Writes the "[Disks and volumes]" section into a text stream that the caller traces later.
 * LogDisksAndVolumes enumerates the disks, and LogDisk writes each disk's number, name, properties
 * and WMI model, then hands each of its volumes to LogVolume. LogVolume writes the volume's mount
 * state, file-system info and mount points, indented under the disk. A single property that fails
 * is traced as a note and only its line is left out. A failure that ends a function leaves the
 * rest of that disk or of the section unwritten.
 */
#include "system/sysinfo/disks_and_volumes.h"

#include <memory>

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/storage/disk_object.h"
#include "system/storage/disk_properties.h"
#include "system/storage/volume_object.h"
#include "system/sysinfo/physical_drives.h"

namespace fde::system::storage {
namespace {

// Sizes are exact counts, never rounded into larger units.
struct Bytes {
  std::uint64_t value;
};
struct Sectors {
  std::uint64_t value;
};

// Tags the raw count with its unit, so Bytes{4096} prints "4096 bytes" and Sectors{2048} prints
// "2048 sectors".
WideTextStream& operator<<(WideTextStream& stream, Bytes bytes) { return stream << bytes.value << " bytes"; }
WideTextStream& operator<<(WideTextStream& stream, Sectors sectors) { return stream << sectors.value << " sectors"; }

// Flags print as "1" or "0", not as true or false.
const char* Flag(bool value) { return value ? "1" : "0"; }

const char* BusTypeName(std::uint32_t busType) noexcept {
  static constexpr const char* kNames[] = {"Unknown", "Scsi",  "Atapi", "Ata",     "1394",
                                           "Ssa",     "Fibre", "Usb",   "Raid",    "iScsi",
                                           "Sas",     "Sata",  "Sd",    "Mmc",     "Virtual",
                                           "FileBackedVirtual", "Spaces", "Nvme", "Scm"};
  // Indexes the 19 names by bus type value, so 7 prints as "Usb" and 18 as "Scm". Any value of 19
  // or more gives "Unexpected" instead of reading past the array.
  return busType < std::size(kNames) ? kNames[busType] : "Unexpected";
}

// Only 0, 1 and 2 have names; any other style prints "Unexpected" beside its number.
const char* PartitionStyleName(std::uint32_t style) noexcept {
  switch (style) {
    case 0: return "RAW";
    case 1: return "MBR";
    case 2: return "GPT";
    default: return "Unexpected";
  }
}

void LogVolume(ulo::ITracer* tracer, VolumeObject& volume, WideTextStream& stream) {
  const ulo::trace::Function fn("fde::system::storage::`anonymous-namespace'::LogVolume", tracer);
  // Read once and used both for the Mounted line and to decide whether mount points are asked for.
  const bool mounted = volume.IsMounted();
  stream << "  Volume " << volume.GetName() << "\r\n"
         << "    Mounted: " << Flag(mounted) << "\r\n";
  VolumeInfo info;
  // A failure here drops only the info lines; a mounted volume still gets its mount points
  // written.
  if (const ulo::ResultCode rc = volume.GetVolumeInfo(info); ulo::Failed(rc)) {
    fn.ResultNote(rc) << "Could not get volume info";
  } else {
    stream << "    File system: " << info.fileSystemName << "\r\n"
           << "    Size: " << Bytes{info.totalSize} << "\r\n"
           << "    Free: " << Bytes{info.freeSize} << "\r\n"
           << "    Sector size: " << info.sectorSize << "\r\n"
           << "    Cluster size: " << info.clusterSize << "\r\n"
           << "    First data sector offset: " << Sectors{info.firstDataSectorOffset} << "\r\n";
  }
  // An unmounted volume ends after its info lines, without asking for mount points.
  if (!mounted) return;
  ulo::types::vector_t<String> mountPoints;
  if (const ulo::ResultCode rc = volume.GetMountPoints(mountPoints); ulo::Failed(rc)) {
    fn.Fail(rc) << "Could not get mount points";
    return;
  }
  for (const String& mountPoint : mountPoints) stream << "    MountPoint: " << mountPoint << "\r\n";
}

void LogDisk(ulo::ITracer* tracer, DiskObject& disk, WideTextStream& stream) {
  const ulo::trace::Function fn("fde::system::storage::`anonymous-namespace'::LogDisk", tracer);
  stream << "Disk " << disk.GetDiskNumber() << " " << disk.GetName() << "\r\n";
  std::shared_ptr<DiskProperties> properties;
  // Without properties nothing more is written for this disk: its volumes and its closing blank
  // line are skipped, and the caller moves on to the next disk.
  if (const ulo::ResultCode rc = disk.GetDiskProperties(properties); ulo::Failed(rc)) {
    fn.Fail(rc) << "Could not get disk properties";
    return;
  }
  stream << "  Removable: " << Flag(properties->IsRemovable()) << "\r\n";
  {
    bool trim = false;
    if (const ulo::ResultCode rc = properties->IsTrimSupported(trim); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "IsTrimSupported failed";
    } else {
      stream << "  Trim supported: " << Flag(trim) << "\r\n";
    }
  }
  {
    std::uint64_t size = 0;
    if (const ulo::ResultCode rc = properties->GetDiskSize(size); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "GetDiskSize failed";
    } else {
      stream << "  Size: " << Bytes{size} << "\r\n";
    }
  }
  {
    std::uint32_t bus = 0;
    if (const ulo::ResultCode rc = properties->GetBusType(bus); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "GetBusType failed";
    } else {
      // The bus type appears both as a number and as a name, e.g. "Bus type: 7 (Usb)".
      stream << "  Bus type: " << static_cast<std::int32_t>(bus) << " (" << BusTypeName(bus) << ")\r\n";
    }
  }
  {
    PartitioningStyle style{};
    if (const ulo::ResultCode rc = properties->GetPartitioningStyle(style); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "GetPartitioningStyle failed";
    } else {
      // The cast gives the number that is shown, e.g. "Partition style: 2 (GPT)".
      const auto number = static_cast<std::uint32_t>(style);
      stream << "  Partition style: " << number << " (" << PartitionStyleName(number) << ")\r\n";
    }
  }
  {
    std::uint16_t sectorSize = 0;
    if (const ulo::ResultCode rc = properties->GetSectorSize(sectorSize); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "GetSectorSize failed";
    } else {
      stream << "  Sector size: " << sectorSize << " bytes/sector\r\n";
    }
  }
  {
    bool system = false;
    if (const ulo::ResultCode rc = properties->IsSystemDisk(system); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "IsSystemDisk failed";
    } else {
      stream << "  System disk: " << Flag(system) << "\r\n";
    }
  }
  {
    bool locked = false;
    if (const ulo::ResultCode rc = properties->IsWriteProtected(locked); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "IsWriteProtected failed";
    } else {
      stream << "  Write protected: " << Flag(locked) << "\r\n";
    }
  }
  {
    String model;
    // The model comes from WMI, looked up with the disk's name as its DeviceID, so COM must be
    // initialised on this thread.
    if (const ulo::ResultCode rc = GetDiskModel(fn.tracer(), disk.GetName(), model); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "GetDiskModel failed";
    } else {
      stream << "  Model: " << model << "\r\n";
    }
  }
  // Volumes follow the disk's own lines, two spaces deeper; the blank line after them separates
  // one disk from the next.
  for (const std::shared_ptr<VolumeObject>& volume : disk.GetVolumes()) LogVolume(fn.tracer(), *volume, stream);
  stream << "\r\n";
}

}  // namespace

void LogDisksAndVolumes(ulo::ITracer* tracer, const ComInitializationGuard& /*comGuard*/,
                        WideTextStream& stream) noexcept {
  const ulo::trace::Function fn("fde::system::storage::LogDisksAndVolumes", tracer);
  fn.Begin();
  try {
    stream << "[Disks and volumes]\r\n\r\n";
    ulo::types::vector_t<std::shared_ptr<DiskObject>> disks;
    // If enumeration fails, the stream holds only the section header and the function ends without
    // End(0).
    if (const ulo::ResultCode rc = helpers::Enumerate(fn.tracer(), disks); ulo::Failed(rc)) {
      fn.Fail(rc) << "Could not enumerate disks";
      return;
    }
    for (const std::shared_ptr<DiskObject>& disk : disks) LogDisk(fn.tracer(), *disk, stream);
    fn.End(0);
  } catch (...) {
    // An exception is traced as the function's result. Lines already written stay in the stream,
    // so the section can be cut short.
    ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

}  // namespace fde::system::storage
