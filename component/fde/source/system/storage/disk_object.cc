/*
 * Finds the physical disks and wraps each one, by number, as a DiskObject that hands out its
 * properties, its mount manager and a raw sector stream. Enumeration collects disk numbers from
 * the extents of every volume, adds any disk the disk device interfaces report, and gives each
 * disk the list of volumes found on it. A DiskObject must be owned by a shared_ptr, which Create
 * ensures, because properties and the mount manager receive shared ownership through
 * weak_from_this. The helpers build and parse "\\.\PhysicalDriveN" names. Two search functions
 * locate the system disk through disk properties and the boot disk through the boot device that
 * WMI reports.
 */
#include "system/storage/disk_object.h"

#include <map>
#include <new>
#include <string>

#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "platform/setupdi.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/storage/dasd_sector_stream.h"
#include "system/storage/disk_properties.h"
#include "system/storage/volume_mount_manager.h"
#include "system/wmi/connection.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage {

namespace {

constexpr char16_t kPhysicalDrivePrefix[] = u"\\\\.\\PhysicalDrive";

// Each ASCII digit from std::to_string becomes one UTF-16 unit, so 12 gives u"12". Both name
// building and the strict round-trip check in GetDiskNumberFromName use this.
String DecimalText(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  String text;
  for (const char c : digits) {
    const char16_t unit = static_cast<char16_t>(c);
    text.append(&unit, 1);
  }
  return text;
}

// Disk numbers of every present disk-class device interface. Best effort: any failure
// but the normal end of the list abandons the pass silently.
void AddDisksOfDeviceInterfaces(std::map<std::uint32_t, VolumeList>& disks) {
  const platform::HDEVINFO set = platform::SetupDiGetClassDevsW(
      &platform::GUID_DEVINTERFACE_DISK, nullptr, nullptr, platform::DIGCF_PRESENT | platform::DIGCF_DEVICEINTERFACE);
  if (set == platform::INVALID_HANDLE_VALUE || set == nullptr) return;
  ulo::types::vector_t<String> paths;
  for (std::uint32_t index = 0;; ++index) {
    platform::SP_DEVICE_INTERFACE_DATA data{};
    if (!platform::SetupDiEnumDeviceInterfaces(set, nullptr, &platform::GUID_DEVINTERFACE_DISK, index, &data)) break;
    // The first attempt uses a fixed buffer. A retry with the size the call reports is made only
    // when the buffer was too small.
    ulo::types::vector_t<std::uint8_t> detail(ulo::types::zero_filled, 526);
    detail[0] = 6;  // cbSize of the 32-bit record
    std::uint32_t required = 0;
    bool ok = platform::SetupDiGetDeviceInterfaceDetailW(set, &data, detail.data(), 526, &required, nullptr);
    if (!ok && platform::GetLastError() == platform::ERROR_INSUFFICIENT_BUFFER && required >= 6) {
      detail = ulo::types::vector_t<std::uint8_t>(ulo::types::zero_filled, required);
      detail[0] = 6;
      ok = platform::SetupDiGetDeviceInterfaceDetailW(set, &data, detail.data(), required, &required, nullptr);
    }
    if (!ok) break;
    // The path length in UTF-16 units is taken from the reported size: a required size of 106
    // gives at most 50 units. Copying is also bounded by the buffer's room and stops at the first
    // NUL.
    const std::size_t units = required >= 6 ? (required - 6) / 2 : 0;
    const std::size_t room = (detail.size() - platform::kDeviceInterfaceDetailPathOffset) / 2;
    String path;
    for (std::size_t i = 0; i < units && i < room; ++i) {
      const std::uint8_t* p = detail.data() + platform::kDeviceInterfaceDetailPathOffset + 2 * i;
      // Each unit is assembled from its two little-endian bytes, so no unaligned char16_t is read
      // from the byte buffer.
      const char16_t unit = static_cast<char16_t>(p[0] | (p[1] << 8));
      if (unit == u'\0') break;
      path.append(&unit, 1);
    }
    paths.push_back(path);
  }
  // The last error is read before the list is destroyed, because that call can change the thread's
  // last error.
  const bool complete = platform::GetLastError() == platform::ERROR_NO_MORE_ITEMS;
  platform::SetupDiDestroyDeviceInfoList(set);
  if (!complete) return;
  for (const String& path : paths) {
    ulo::File device;
    // Zero access opens the device for queries only. A path that cannot be opened or queried is
    // skipped, not treated as a failure.
    if (device.CreateRaw(path.c_str(), 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                         platform::OPEN_EXISTING, 0) < 0)
      continue;
    std::uint8_t number[12] = {};
    std::uint32_t returned = 0;
    if (!platform::DeviceIoControl(device.handle(), platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12,
                                   &returned, nullptr))
      continue;
    // The disk number is the second 32-bit field of the 12-byte reply.
    const std::uint32_t diskNumber = le::Read32(number + 4);
    // try_emplace leaves the volume list of an already known number alone, and gives a disk with
    // no volumes an empty list.
    disks.try_emplace(diskNumber);
  }
}

}  // namespace

DiskObject::DiskObject(ulo::ITracer* tracer, std::uint32_t diskNumber) noexcept
    : tracer_(tracer), diskNumber_(diskNumber) {}

ulo::ResultCode DiskObject::Create(ulo::ITracer* tracer, std::uint32_t diskNumber,
                                   std::shared_ptr<DiskObject>& out) noexcept {
  try {
    // make_shared is what lets weak_from_this in the other methods find an owner; allocation
    // failure becomes kUnspecifiedError.
    out = std::make_shared<DiskObject>(tracer, diskNumber);
    return 0;
  } catch (...) {
    return ulo::result::kUnspecifiedError;
  }
}

String DiskObject::GetName() const { return helpers::MakePhysicalDriveName(diskNumber_); }

ulo::ResultCode DiskObject::GetDiskProperties(std::shared_ptr<DiskProperties>& properties) noexcept {
  const ulo::trace::Function fn("fde::system::storage::DiskObject::GetDiskProperties", tracer_);
  std::shared_ptr<DiskProperties> created;
  try {
    created = std::make_shared<DiskProperties>(tracer_.get());
  } catch (...) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create disk properties";
  }
  // The properties receive a shared owner of this disk. lock() yields null if the object is not
  // held by a shared_ptr.
  ULO_RETURN_IF_FAILED(fn, created->Open(weak_from_this().lock())) << "failed to open disk properties";
  properties = std::move(created);
  return 0;
}

ulo::ResultCode DiskObject::GetMountManager(std::shared_ptr<VolumeMountManager>& manager) noexcept {
  const ulo::trace::Function fn("fde::system::storage::DiskObject::GetMountManager", tracer_);
  try {
    manager = std::make_shared<VolumeMountManager>(tracer_.get(), weak_from_this().lock());
    return 0;
  } catch (...) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create volume mount manager";
  }
}

// Returns the first mounted volume in list order. The output is cleared first, so a false result
// leaves it empty.
bool DiskObject::FindMountedVolume(std::shared_ptr<VolumeObject>& volume) noexcept {
  volume.reset();
  for (const auto& candidate : volumes_) {
    if (candidate->IsMounted()) {
      volume = candidate;
      return true;
    }
  }
  return false;
}

ulo::ResultCode DiskObject::GetExtents(const String& volumeName, ExtentList& extents) noexcept {
  ulo::trace::Operation op("fde::system::storage::DiskObject::GetExtents", tracer_);
  try {
    for (const auto& volume : volumes_) {
      // Only the first volume whose name matches is asked for its extents on this disk.
      if (!(volume->GetName() == volumeName)) continue;
      ULO_RETURN_IF_FAILED(op, volume->GetExtents(diskNumber_, extents))
          << "failed to get disk extents for disk: " << diskNumber_;
      return op.Return(0);
    }
    return op.Fail(ulo::result::kNotFound) << "cannot find volume for name: " << volumeName;
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode DiskObject::OpenStream(std::shared_ptr<fde::streams::ISectorStream>& stream,
                                       StreamAccess access) noexcept {
  ulo::trace::Operation op("fde::system::storage::DiskObject::OpenStream", tracer_);
  try {
    std::shared_ptr<DasdSectorStream> created;
    // Only allocation failure is caught here; any other exception reaches the outer handler.
    try {
      created = std::make_shared<DasdSectorStream>(tracer_.get());
    } catch (const std::bad_alloc&) {
      return op.Fail(ulo::result::kUnspecifiedError) << "failed to construct DASD stream";
    }
    // The device path comes from GetName, so disk 2 opens "\\.\PhysicalDrive2". ReadWrite is the
    // only access that makes the stream writable.
    ULO_RETURN_IF_FAILED(op, created->Open(GetName(), access == StreamAccess::ReadWrite)) << "failed to open DASD stream";
    stream = std::move(created);
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode DiskObject::Enumerate(ulo::ITracer* tracer, ulo::types::vector_t<std::shared_ptr<DiskObject>>& out) noexcept {
  ulo::trace::Operation op("fde::system::storage::DiskObject::Enumerate", tracer);
  try {
    out.clear();
    VolumeList volumes;
    ULO_RETURN_IF_FAILED(op, VolumeObject::Enumerate(tracer, volumes)) << "Failed to enumerate volumes";
    // The map both merges the numbers and orders the result: a volume spanning disks 0 and 1 lands
    // in both lists, and disk 0 comes out first. A failure in any single volume's EnumerateDisks
    // aborts the whole enumeration.
    std::map<std::uint32_t, VolumeList> disks;
    for (const auto& volume : volumes) {
      op.Note() << "Will try to enumerate volume object: " << volume->GetName();
      ULO_RETURN_IF_FAILED(op, volume->EnumerateDisks()) << "Failed to enumerate disks for volume object";
      for (const std::uint32_t number : volume->GetDiskNumbers()) disks[number].push_back(volume);
    }
    AddDisksOfDeviceInterfaces(disks);
    // If Create fails here, out keeps the disks created before the failure.
    for (auto& [number, list] : disks) {
      std::shared_ptr<DiskObject> disk;
      ULO_RETURN_IF_FAILED(op, Create(tracer, number, disk)) << "failed to create disk object [" << number << "]";
      disk->SetVolumes(std::move(list));
      out.push_back(disk);
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode DiskObject::EnumerateVolumes() noexcept {
  const ulo::trace::Function fn("fde::system::storage::DiskObject::EnumerateVolumes", tracer_);
  try {
    // The list is cleared first, so a failed enumeration leaves it empty. A disk number that the
    // new enumeration does not find also ends with an empty list and still returns 0.
    volumes_.clear();
    ulo::types::vector_t<std::shared_ptr<DiskObject>> disks;
    ULO_RETURN_IF_FAILED(fn, Enumerate(tracer_.get(), disks)) << "failed to enumerate disks";
    for (const auto& disk : disks) {
      if (disk->GetDiskNumber() != diskNumber_) continue;
      // Moves the list out of a temporary disk object that is discarded at the end of this call.
      volumes_ = std::move(disk->volumes_);
      break;
    }
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

namespace helpers {

String MakePhysicalDriveName(std::uint32_t diskNumber) {
  String name(kPhysicalDrivePrefix);
  name.append(DecimalText(diskNumber));
  return name;
}

// Each disk's EnumerateVolumes runs the full enumeration again, so three disks cost four passes.
// The results are swapped in only after every step succeeds, so a failure leaves the caller's
// vector unchanged.
ulo::ResultCode Enumerate(ulo::ITracer* tracer, ulo::types::vector_t<std::shared_ptr<DiskObject>>& disks) noexcept {
  const ulo::trace::Function fn("fde::system::storage::helpers::Enumerate", tracer);
  try {
    ulo::types::vector_t<std::shared_ptr<DiskObject>> found;
    ULO_RETURN_IF_FAILED(fn, DiskObject::Enumerate(tracer, found)) << "failed to enumerate disks";
    for (const auto& disk : found)
      ULO_RETURN_IF_FAILED(fn, disk->EnumerateVolumes()) << "failed to enumerate volumes on disk [" << disk->GetName() << "]";
    disks.swap(found);
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode OpenDisk(ulo::ITracer* tracer, std::uint32_t diskNumber, std::shared_ptr<DiskObject>& disk) noexcept {
  const ulo::trace::Function fn("fde::system::storage::helpers::OpenDisk", tracer);
  std::shared_ptr<DiskObject> created;
  ULO_RETURN_IF_FAILED(fn, DiskObject::Create(tracer, diskNumber, created)) << "failed to construct disk object";
  ULO_RETURN_IF_FAILED(fn, created->EnumerateVolumes()) << "failed to enumerate volumes on disk [" << diskNumber << "]";
  disk = std::move(created);
  return 0;
}

ulo::ResultCode OpenDisk(ulo::ITracer* tracer, const String& diskName, std::shared_ptr<DiskObject>& disk) noexcept {
  const ulo::trace::Function fn("fde::system::storage::helpers::OpenDisk", tracer);
  std::uint32_t number = 0;
  ULO_RETURN_IF_FAILED(fn, GetDiskNumberFromName(diskName, tracer, number))
      << "failed to get disk number from name [" << diskName << "]";
  ULO_RETURN_IF_FAILED(fn, OpenDisk(tracer, number, disk)) << "failed to open disk by number [" << number << "]";
  return 0;
}

ulo::ResultCode GetDiskNumberFromName(const String& diskName, ulo::ITracer* tracer, std::uint32_t& diskNumber) noexcept {
  ulo::trace::Operation op("fde::system::storage::helpers::GetDiskNumberFromName", tracer);
  try {
    // Only ASCII letters are uppercased, which makes "\\.\physicaldrive1" match the prefix.
    std::u16string upper(diskName.data(), diskName.size());
    for (char16_t& c : upper)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    const std::u16string_view prefix = u"\\\\.\\PHYSICALDRIVE";
    ULO_FAIL_IF(op, upper.size() < prefix.size() || upper.compare(0, prefix.size(), prefix) != 0, ulo::result::kUnexpected)
        << "Invalid disk name: '" << diskName << "'";
    const std::u16string rest = upper.substr(prefix.size());
    // An unsigned 32-bit decimal number after an optional sign; the round trip below
    // refuses the sign and leading zeros.
    std::size_t at = 0;
    bool negative = false;
    // The sign is consumed here and an empty remainder is invalid. "-0" parses, but the round trip
    // below still refuses it.
    if (at < rest.size() && (rest[at] == u'+' || rest[at] == u'-')) negative = rest[at++] == u'-';
    bool valid = at < rest.size();
    std::uint64_t value = 0;
    for (; valid && at < rest.size(); ++at) {
      if (rest[at] < u'0' || rest[at] > u'9') {
        valid = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(rest[at] - u'0');
      // Once the value passes 0xFFFFFFFF the loop stops, so "4294967296" is refused and the 64-bit
      // accumulator cannot overflow.
      if (value > 0xFFFFFFFFu) valid = false;
    }
    if (valid && negative && value != 0) valid = false;
    ULO_FAIL_IF(op, !valid, ulo::result::kUnexpected) << "Invalid number string: '" << rest << "'";
    // Only the canonical form survives: "007" parses to 7 but prints as "7", and "+5" prints as
    // "5", so both are refused.
    const String printed = DecimalText(value);
    ULO_FAIL_IF(op, std::u16string_view(printed.data(), printed.size()) != std::u16string_view(rest),
                ulo::result::kUnexpected)
        << "Invalid number string: '" << printed << "', should be equal to '" << rest << "'";
    // The cast keeps the full value, since it is at most 0xFFFFFFFF.
    diskNumber = static_cast<std::uint32_t>(value);
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace helpers

// Returns the lowest-numbered disk whose properties report it as the system disk. A failure to
// read any disk's properties aborts the search.
ulo::ResultCode GetSystemDiskName(ulo::ITracer* tracer, String& name) noexcept {
  ulo::trace::Operation op("fde::system::storage::GetSystemDiskName", tracer);
  try {
    ulo::types::vector_t<std::shared_ptr<DiskObject>> disks;
    ULO_RETURN_IF_FAILED(op, helpers::Enumerate(tracer, disks)) << "Could not enumerate disks";
    for (const auto& disk : disks) {
      std::shared_ptr<DiskProperties> properties;
      ULO_RETURN_IF_FAILED(op, disk->GetDiskProperties(properties)) << "Could not get disk properties";
      bool isSystemDisk = false;
      ULO_RETURN_IF_FAILED(op, properties->IsSystemDisk(isSystemDisk)) << "Could not check that disk is system disk";
      if (!isSystemDisk) continue;
      op.Note() << "Found system disk: " << disk->GetName();
      name = disk->GetName();
      return op.Return(0);
    }
    return op.Fail(ulo::result::kNotFound) << "Could not locate system disk";
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// A BootDevice such as "\Device\HarddiskVolume1" becomes the volume path "\\.\HarddiskVolume1",
// whose single disk is then opened for its name.
ulo::ResultCode GetBootDiskName(ulo::ITracer* tracer, const ComInitializationGuard& /*comGuard*/, String& name) noexcept {
  ulo::trace::Operation op("fde::system::storage::GetBootDiskName", tracer);
  try {
    wmi::ConnectionPtr connection;
    ULO_RETURN_IF_FAILED(op, wmi::ConnectToNamespace(tracer, u"ROOT\\CIMV2", connection))
        << "ConnectToWmiNamespace failed";
    wmi::ObjectPtr system;
    ULO_RETURN_IF_FAILED(op, connection->QueryObject(u"Win32_OperatingSystem", system))
        << "Could not query Win32_OperatingSystem";
    String bootDevice;
    ULO_RETURN_IF_FAILED(op, system->GetAndConvert(u"BootDevice", bootDevice)) << "Could not get BootDevice property";
    op.Note() << "BootDevice property: " << bootDevice;
    // The length is checked first so that the prefix loop can index 8 units. The prefix comparison
    // lowercases ASCII capitals, which makes it case-insensitive.
    ULO_FAIL_IF(op, bootDevice.size() < 8, ulo::result::kUnexpected) << "BootDevice too short";
    const std::u16string_view devicePrefix = u"\\device\\";
    for (std::size_t i = 0; i < 8; ++i) {
      char16_t c = bootDevice[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      ULO_FAIL_IF(op, c != devicePrefix[i], ulo::result::kUnexpected) << "BootDevice doesn't start with " << devicePrefix;
    }
    String volumeName(u"\\\\.\\");
    volumeName.append(bootDevice.data() + 8, bootDevice.size() - 8);
    op.Note() << "Boot volume name: " << volumeName;
    std::shared_ptr<VolumeObject> volume;
    ULO_RETURN_IF_FAILED(op, helpers::OpenVolume(tracer, volumeName, volume)) << "Could not open volume";
    ULO_RETURN_IF_FAILED(op, volume->EnumerateDisks()) << "Could not enumerate disks for volume";
    const auto numbers = volume->GetDiskNumbers();
    // A boot volume spread over several disks is refused; numbers[0] is read only after exactly
    // one disk is confirmed.
    ULO_FAIL_IF(op, numbers.size() != 1, ulo::result::kUnexpected) << "Expected 1 disk but got " << numbers.size();
    op.Note() << "Boot disk number: " << numbers[0];
    std::shared_ptr<DiskObject> disk;
    ULO_RETURN_IF_FAILED(op, helpers::OpenDisk(tracer, numbers[0], disk)) << "failed to open disk";
    op.Note() << "Boot disk name: " << disk->GetName();
    name = disk->GetName();
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system::storage
