/*
 * Answers questions about one physical disk, mostly by sending Windows device I/O controls through
 * handle_ and decoding each reply from a byte buffer at fixed little-endian offsets rather than
 * through Windows structs. Open must succeed first: it stores disk_ and opens handle_ from the
 * disk's name. The IOCTL queries all go through that handle, while GetDriveType, IsRemovable and
 * IsSystemDisk work from the names of disk_ and its volumes. Drive-layout and geometry reads come
 * from the shared helpers in disk_queries, and the file-local functions bound and locate records
 * inside a layout buffer. Nothing but the handle and disk_ is kept between calls, and each answer
 * leaves through an out-parameter while the return value carries the result code.
 */
#include "system/storage/disk_properties.h"

#include <cstring>
#include <cwctype>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/px/utf_conversion.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/ascii_case.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "platform/system_info.h"
#include "platform/volume.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/storage/disk_object.h"
#include "system/storage/disk_queries.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage {

using ulo::trace::DetailedOperation;

namespace {

// STORAGE_PROPERTY_QUERY for one property, standard query.
std::array<std::uint8_t, 12> PropertyQuery(std::uint32_t propertyId) noexcept {
  // Builds the 12-byte STORAGE_PROPERTY_QUERY. PropertyId is the u32 at byte 0, but only its low
  // byte is written, so the id must be below 256. The zeros left in bytes 4 to 7 make QueryType
  // the standard query, and the remaining bytes are AdditionalParameters and padding.
  std::array<std::uint8_t, 12> query{};
  query[0] = static_cast<std::uint8_t>(propertyId);
  return query;
}

// The text without one trailing backslash.
std::u16string_view WithoutTrailingBackslash(std::u16string_view text) noexcept {
  // Only one backslash is removed, so a volume GUID path compares equal whether or not it carries
  // its trailing separator.
  if (!text.empty() && text.back() == u'\\') text.remove_suffix(1);
  return text;
}

// The number of layout records that the layout buffer really holds.
std::uint32_t RecordsInLayout(const ulo::types::vector_t<std::uint8_t>& layout) noexcept {
  // The count at byte 4 comes from the device, so it is capped by how many 144-byte records follow
  // the 48-byte header. For a 512-byte buffer that claims 4 records, room is (512 - 48) / 144 = 3,
  // and 3 is returned. A buffer shorter than the header yields 0.
  if (layout.size() < helpers::kDriveLayoutHeaderSize) return 0;
  const std::uint32_t claimed = le::Read32(layout.data() + 4);
  const std::uint32_t room = (layout.size() - helpers::kDriveLayoutHeaderSize) / helpers::kPartitionInformationExSize;
  return claimed < room ? claimed : room;
}

// Record i starts at 48 + 144 * i; callers keep i below RecordsInLayout so that the record lies
// inside the buffer.
const std::uint8_t* LayoutRecord(const ulo::types::vector_t<std::uint8_t>& layout, std::uint32_t i) noexcept {
  return layout.data() + helpers::kDriveLayoutHeaderSize + helpers::kPartitionInformationExSize * i;
}

}  // namespace

DiskProperties::DiskProperties(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

DiskProperties::~DiskProperties() = default;

// disk_ is assigned before the null check, so a rejected call still leaves disk_ null. The handle
// is opened with zero desired access, which serves device IOCTLs without reading or writing the
// disk's data. Read and write sharing keep it from blocking other openers. Any exception becomes a
// result code through the trace function.
ulo::ResultCode DiskProperties::Open(std::shared_ptr<DiskObject> disk) noexcept {
  const ulo::trace::Function fn("fde::system::storage::DiskProperties::Open", tracer_);
  try {
    disk_ = std::move(disk);
    ULO_FAIL_IF(fn, disk_ == nullptr, ulo::result::kInvalidArgument) << "disk object cannot be NULL";
    const String name = disk_->GetName();
    ULO_RETURN_IF_FAILED(fn, handle_.CreateRaw(name.c_str(), 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                               nullptr, platform::OPEN_EXISTING, 0))
        << "failed to open disk [" << name << "]";
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// GetDriveTypeW expects a root path ending in a backslash, hence the appended one. With no disk
// the name is empty and the path is that backslash alone. An exception while building the string
// is reported as DRIVE_UNKNOWN, since this method has no result code.
std::uint32_t DiskProperties::GetDriveType() noexcept {
  try {
    String root = disk_ ? disk_->GetName() : String();
    root.append(u"\\");
    return platform::GetDriveTypeW(root.c_str());
  } catch (...) {
    return platform::DRIVE_UNKNOWN;
  }
}

// Any failure inside GetDriveType yields DRIVE_UNKNOWN, which reads here as not removable.
bool DiskProperties::IsRemovable() noexcept { return GetDriveType() == platform::DRIVE_REMOVABLE; }

ulo::ResultCode DiskProperties::GetBusType(std::uint32_t& busType) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::GetBusType", tracer_);
  op.Begin();
  // The 1024-byte buffer takes STORAGE_DEVICE_DESCRIPTOR together with the strings that may follow
  // it. BusType is read as the u32 at byte 28 once the call succeeds, and on failure busType keeps
  // its earlier value.
  const auto query = PropertyQuery(platform::StorageDeviceProperty);
  std::array<std::uint8_t, 1024> descriptor{};
  std::uint32_t returned = 0;
  if (!platform::DeviceIoControl(handle_.handle(), platform::IOCTL_STORAGE_QUERY_PROPERTY, query.data(), 12,
                                 descriptor.data(), 1024, &returned, nullptr)) {
    const std::uint32_t error = platform::GetLastError();
    return op.Fail(ulo::ResultFromWin32Error(error)) << "Failed to invoke IOCTL_STORAGE_QUERY_PROPERTY, native error: "
                                                     << ulo::trace::Code(error);
  }
  busType = le::Read32(descriptor.data() + 28);
  return op.Return(0);
}

ulo::ResultCode DiskProperties::GetSectorSize(std::uint16_t& sectorSize) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::GetSectorSize", tracer_);
  op.Begin();
  helpers::DiskGeometryEx geometry{};
  ULO_RETURN_IF_FAILED(op, helpers::GetDiskGeometryEx(tracer_.get(), handle_.handle(), geometry)) << "";
  const std::uint32_t bytes = le::Read32(geometry.data() + 20);
  // The device's u32 must fit the u16 out-parameter: 512 and 4096 pass, while 0 or 65536 fail with
  // kInvalidArgument and leave sectorSize unchanged.
  ULO_FAIL_IF(op, bytes < 1 || bytes > 65535, ulo::result::kInvalidArgument) << "failed to set sector size";
  sectorSize = static_cast<std::uint16_t>(bytes);
  return op.Return(0);
}

ulo::ResultCode DiskProperties::GetDiskSize(std::uint64_t& size) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::GetDiskSize", tracer_);
  op.Begin();
  helpers::DiskGeometryEx geometry{};
  ULO_RETURN_IF_FAILED(op, helpers::GetDiskGeometryEx(tracer_.get(), handle_.handle(), geometry))
      << "failed to get disk geometry";
  size = le::Read64(geometry.data() + 24);
  return op.Return(0);
}

ulo::ResultCode DiskProperties::GetPartitioningStyle(PartitioningStyle& style) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::GetPartitioningStyle", tracer_);
  op.Begin();
  // The 144-byte buffer is one PARTITION_INFORMATION_EX, and only its PartitionStyle u32 at byte 0
  // is used.
  std::array<std::uint8_t, 144> info{};
  std::uint32_t returned = 0;
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::DeviceIoControl(handle_.handle(), platform::IOCTL_DISK_GET_PARTITION_INFO_EX,
                                                               nullptr, 0, info.data(), 144, &returned, nullptr))
      << "Failed to invoke IOCTL_DISK_GET_PARTITION_INFO_EX";
  const std::uint32_t windowsStyle = le::Read32(info.data());
  // Windows numbers MBR 0 and GPT 1, so a raw 1 becomes PartitioningStyle::Gpt (2). RAW and any
  // other value map to Unknown, still with result 0.
  style = windowsStyle == platform::PARTITION_STYLE_MBR   ? PartitioningStyle::Mbr
          : windowsStyle == platform::PARTITION_STYLE_GPT ? PartitioningStyle::Gpt
                                                          : PartitioningStyle::Unknown;
  return op.Return(0);
}

ulo::ResultCode DiskProperties::IsWriteProtected(bool& writeProtected) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::IsWriteProtected", tracer_);
  op.Begin();
  // Cleared first, so every path that does not reach the write-protect case reports false,
  // including the failing path.
  writeProtected = false;
  std::uint32_t returned = 0;
  // IOCTL_DISK_IS_WRITABLE carries no data. Its success alone means writable, and its failure with
  // ERROR_WRITE_PROTECT is the protected answer; both are reported as result 0. Only other errors
  // become a failure result.
  if (platform::DeviceIoControl(handle_.handle(), platform::IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned,
                                nullptr)) {
    op.Failed(0, ulo::trace_level::kInfo) << "disk is writable";
    return op.ReturnWithoutEnd(0);
  }
  const std::uint32_t error = platform::GetLastError();
  if (error == platform::ERROR_WRITE_PROTECT) {
    writeProtected = true;
    op.Failed(0, ulo::trace_level::kInfo) << "disk is write protected";
    return op.ReturnWithoutEnd(0);
  }
  return op.Fail(ulo::ResultFromWin32Error(error)) << "Failed to invoke IOCTL_DISK_IS_WRITABLE, native error: "
                                                   << ulo::trace::Code(error);
}

ulo::ResultCode DiskProperties::HasPartitions(bool& hasPartitions) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::HasPartitions", tracer_);
  op.Begin();
  ulo::types::vector_t<std::uint8_t> layout;
  ULO_RETURN_IF_FAILED(op, helpers::GetDriveLayoutData(tracer_.get(), handle_.handle(), layout))
      << "Failed to get drive layout data";
  // PartitionCount is the u32 at byte 4 of the layout, taken as the device reports it.
  // hasPartitions is set only after the layout read succeeds.
  const std::uint32_t count = le::Read32(layout.data() + 4);
  op.Note(ulo::trace_level::kPrint) << "PartitionCount: " << count;
  hasPartitions = count != 0;
  return op.Return(0);
}

ulo::ResultCode DiskProperties::HasPartitionsOfType(const KnownPartitionType& type, bool& found) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::HasPartitionsOfType", tracer_);
  op.Begin();
  // Cleared first, so a failed layout read, a disk that is neither MBR nor GPT, or the absence of
  // a matching record all leave found false.
  found = false;
  ulo::types::vector_t<std::uint8_t> layout;
  ULO_RETURN_IF_FAILED(op, helpers::GetDriveLayoutData(tracer_.get(), handle_.handle(), layout))
      << "Failed to get drive layout data";
  const std::uint32_t style = le::Read32(layout.data());
  op.Note(ulo::trace_level::kPrint) << "PartitionCount: " << le::Read32(layout.data() + 4);
  op.Note(ulo::trace_level::kPrint) << "PartitionStyle: " << style;
  // The loops walk only the records the buffer really holds, while the trace lines above show the
  // count the device claims.
  const std::uint32_t count = RecordsInLayout(layout);
  if (style == platform::PARTITION_STYLE_MBR) {
    // MBR records are compared by their PartitionType byte at offset 32, and a type with mbrType 0
    // is rejected with kInvalidArgument before any comparison. The loop ends at the first match.
    ULO_FAIL_IF(op, type.mbrType == 0, ulo::result::kInvalidArgument) << "invalid known MBR partition";
    for (std::uint32_t i = 0; i < count && !found; ++i) found = LayoutRecord(layout, i)[32] == type.mbrType;
  } else if (style == platform::PARTITION_STYLE_GPT) {
    // On GPT the 16-byte type GUID at offset 32 is compared instead, and an all-zero gptType is
    // rejected in the same way.
    const std::array<std::uint8_t, 16> zero{};
    ULO_FAIL_IF(op, type.gptType == zero, ulo::result::kInvalidArgument) << "invalid known GPT partition";
    for (std::uint32_t i = 0; i < count && !found; ++i)
      found = std::memcmp(LayoutRecord(layout, i) + 32, type.gptType.data(), 16) == 0;
  }
  return op.Return(0);
}

ulo::ResultCode DiskProperties::HasExtendedPartition(bool& found) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::HasExtendedPartition", tracer_);
  op.Begin();
  found = false;
  ulo::types::vector_t<std::uint8_t> layout;
  ULO_RETURN_IF_FAILED(op, helpers::GetDriveLayoutData(tracer_.get(), handle_.handle(), layout))
      << "Failed to get drive layout data";
  // An empty layout or a non-MBR style ends with found false and result 0, so a GPT disk never
  // reports an extended partition.
  if (le::Read32(layout.data() + 4) == 0) {
    op.Failed(0, ulo::trace_level::kInfo) << "layoutInfo->PartitionCount == 0";
    return op.ReturnWithoutEnd(0);
  }
  const std::uint32_t style = le::Read32(layout.data());
  if (style != platform::PARTITION_STYLE_MBR) {
    op.Failed(0, ulo::trace_level::kInfo) << "partition style is: " << ulo::trace::Code(style);
    return op.ReturnWithoutEnd(0);
  }
  const std::uint32_t count = RecordsInLayout(layout);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t partitionType = LayoutRecord(layout, i)[32];
    // Type bytes 0x05 and 0x0F are the two that this code counts as extended, and the first record
    // carrying either one ends the search.
    if (partitionType == 0x05 || partitionType == 0x0F) {
      found = true;
      op.Failed(0, ulo::trace_level::kInfo) << "found extended partition";
      return op.ReturnWithoutEnd(0);
    }
  }
  op.Failed(0, ulo::trace_level::kInfo) << "no extended partitions found";
  return op.ReturnWithoutEnd(0);
}

ulo::ResultCode DiskProperties::IsSystemDisk(bool& isSystemDisk) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::IsSystemDisk", tracer_);
  op.Begin();
  try {
    isSystemDisk = false;
    // The Windows directory, such as C:\Windows, gives the drive letter of the volume that holds
    // Windows. That volume's GUID path is then looked for among this disk's volumes.
    char16_t windowsDirectory[260] = {};
    if (platform::GetWindowsDirectoryW(windowsDirectory, 260) == 0) {
      const std::uint32_t error = platform::GetLastError();
      return op.Fail(ulo::ResultFromWin32Error(error))
             << "Failed to invoke GetSystemWindowsDirectory(), native error: " << ulo::trace::Code(error);
    }
    const std::u16string_view winDir(windowsDirectory);
    // Indices 0 to 2 are read next, so at least three characters are required. A drive-letter path
    // such as C:\Windows passes both checks, while a path without a drive letter fails the format
    // check.
    ULO_FAIL_IF(op, winDir.size() <= 2, ulo::result::kUnspecifiedError) << "WinDir too short [" << winDir << "]";
    ULO_FAIL_IF(op, !std::iswalpha(static_cast<wint_t>(winDir[0])) || winDir[1] != u':' || winDir[2] != u'\\',
                ulo::result::kUnspecifiedError)
        << "incorrect format of WinDir";
    // The root "X:\" built from the drive letter is the mount point that
    // GetVolumeNameForVolumeMountPointW takes.
    const char16_t driveRoot[4] = {winDir[0], u':', u'\\', u'\0'};
    char16_t volumeName[50] = {};
    if (!platform::GetVolumeNameForVolumeMountPointW(driveRoot, volumeName, 50)) {
      const std::uint32_t error = platform::GetLastError();
      return op.Fail(ulo::ResultFromWin32Error(error))
             << "Failed to invoke GetVolumeNameForVolumeMountPointW(), native error: " << ulo::trace::Code(error);
    }
    const std::u16string_view windowsVolume = WithoutTrailingBackslash(std::u16string_view(volumeName));
    for (const auto& volume : disk_->GetVolumes()) {
      const String name = volume->GetName();
      // A volume name that is too short fails the whole call instead of being skipped, and
      // isSystemDisk stays false.
      ULO_FAIL_IF(op, name.size() < 2, ulo::result::kUnspecifiedError)
          << "volume should have at least two symbols in its name, got [" << name << "]";
      const std::u16string_view candidate = WithoutTrailingBackslash(std::u16string_view(name.data(), name.size()));
      // A length check comes first, then a unit-by-unit comparison with ASCII-only lowering, so
      // names that differ only in letter case match.
      if (candidate.size() != windowsVolume.size()) continue;
      bool equal = true;
      for (std::size_t i = 0; i < candidate.size() && equal; ++i)
        equal = ulo::ascii::Lower(candidate[i]) == ulo::ascii::Lower(windowsVolume[i]);
      if (!equal) continue;
      isSystemDisk = true;
      op.Failed(0, ulo::trace_level::kInfo) << "found boot disk [" << name << "]";
      return op.ReturnWithoutEnd(0);
    }
    op.Failed(0, ulo::trace_level::kInfo) << "disk is not a boot disk";
    return op.ReturnWithoutEnd(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode DiskProperties::IsTrimSupported(bool& supported) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::IsTrimSupported", tracer_);
  op.Begin();
  // supported starts false and stays false on every early return below, and each of those returns
  // still gives result 0.
  supported = false;
  const auto query = PropertyQuery(platform::StorageDeviceTrimProperty);
  std::array<std::uint8_t, 12> descriptor{};
  std::uint32_t returned = 0;
  if (!platform::DeviceIoControl(handle_.handle(), platform::IOCTL_STORAGE_QUERY_PROPERTY, query.data(), 12,
                                 descriptor.data(), 12, &returned, nullptr)) {
    // A failing query, such as from a device without the trim property, is logged at info level
    // and read as no trim rather than as an error.
    op.ResultNote(ulo::trace::Win32(platform::GetLastError()), ulo::trace_level::kInfo)
        << "IOCTL_STORAGE_QUERY_PROPERTY failed, assuming trim is not supported";
    return op.ReturnWithoutEnd(0);
  }
  // descriptor was zero-filled, so any field the device did not write reads as 0 and fails the
  // checks below.
  const std::uint32_t version = le::Read32(descriptor.data());
  const std::uint32_t size = le::Read32(descriptor.data() + 4);
  // The reply length, Version and Size must each reach 12 before byte 8 is trusted. For example,
  // returned 12, Version 12 and Size 12 pass, while Version 8 stops here with supported false.
  if (returned <= 11) {
    op.Note() << "dwOutBytes is " << returned << " but expected at least " << 12;
    return op.ReturnWithoutEnd(0);
  }
  if (version <= 11) {
    op.Note() << "Version is " << version << " but expected at least " << 12;
    return op.ReturnWithoutEnd(0);
  }
  if (size <= 11) {
    op.Note() << "Size is " << size << " but expected at least " << 12;
    return op.ReturnWithoutEnd(0);
  }
  // TrimEnabled is the byte at offset 8 of DEVICE_TRIM_DESCRIPTOR, and any nonzero value counts as
  // supported.
  supported = descriptor[8] != 0;
  op.EndSuffix() << ", trim is supported: " << (supported ? "1" : "0");
  return op.Return(0);
}

ulo::ResultCode DiskProperties::GetDiskSerialNumber(ulo::types::wstring_t& serialNumber) noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::GetDiskSerialNumber", tracer_);
  op.Begin();
  try {
    // Emptied first, so every failure and the no-serial case leave an empty string.
    serialNumber = ulo::types::wstring_t();
    const auto query = PropertyQuery(platform::StorageDeviceProperty);
    // The first call fetches only the 8-byte STORAGE_DESCRIPTOR_HEADER, whose Size at byte 4 is
    // the length that the full descriptor needs.
    std::array<std::uint8_t, 8> header{};
    std::uint32_t returned = 0;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::DeviceIoControl(handle_.handle(), platform::IOCTL_STORAGE_QUERY_PROPERTY,
                                                                 query.data(), 12, header.data(), 8, &returned, nullptr))
        << "Failed to invoke IOCTL_STORAGE_QUERY_PROPERTY, failed to obtain the required buffer size";
    const std::uint32_t size = le::Read32(header.data() + 4);
    // The descriptor's fields up to the serial number's offset must fit what is asked for.
    const std::uint32_t bufferSize = size < 28 ? 28 : size;
    // Size 20 gives a 28-byte buffer, and Size 300 gives a 300-byte one.
    ulo::types::vector_t<std::uint8_t> descriptor(ulo::types::zero_filled, bufferSize);
    ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::DeviceIoControl(handle_.handle(), platform::IOCTL_STORAGE_QUERY_PROPERTY,
                                                                 query.data(), 12, descriptor.data(), bufferSize,
                                                                 &returned, nullptr))
        << "Failed to invoke IOCTL_STORAGE_QUERY_PROPERTY, failed to fill buffer";
    // SerialNumberOffset is the u32 at byte 24, and 0 means the device reports no serial number,
    // which is not treated as an error.
    const std::uint32_t offset = le::Read32(descriptor.data() + 24);
    if (offset == 0) {
      op.Failed(0, ulo::trace_level::kInfo) << "Serial number is empty";
      return op.ReturnWithoutEnd(0);
    }
    // An offset at or past the bytes returned fails, so the scan below starts inside data the
    // device wrote.
    ULO_FAIL_IF_AT(op, ulo::trace_level::kInfo, offset >= returned, ulo::result::kUnspecifiedError)
        << "serialNumberOffset is out of buffer." << " serialNumberOffset: " << offset << ", bytesReturned: " << returned;
    // The scan is limited to bytes that the device both wrote and that lie inside the buffer. With
    // offset 100, limit 110 and "ABCDE" followed by a zero at 105, end stops at 105 and five bytes
    // are taken. With no zero, end stops at 109, so nine bytes are taken and byte 109 is left out.
    const std::uint32_t limit = returned < bufferSize ? returned : bufferSize;
    // Never beyond the last byte before the limit, terminator or not.
    std::uint32_t end = offset;
    while (end + 1 < limit && descriptor[end] != 0) ++end;
    const char* text = reinterpret_cast<const char*>(descriptor.data() + offset);
    ulo_px::string16_t decoded;
    // The bytes are decoded from UTF-8 to UTF-16, and a decoding failure fails the call with
    // serialNumber still empty.
    ULO_RETURN_IF_FAILED(op, ulo::text::AppendUtf8AsUtf16(text, text + (end - offset), decoded)) << "";
    serialNumber = ulo::types::wstring_t(decoded.data(), decoded.size());
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode DiskProperties::NotifyKernelAboutDiskLayoutChanges() noexcept {
  DetailedOperation op("fde::system::storage::DiskProperties::NotifyKernelAboutDiskLayoutChanges", tracer_);
  op.Begin();
  std::uint32_t returned = 0;
  // IOCTL_DISK_UPDATE_PROPERTIES makes Windows drop its cached partition table and read the disk's
  // layout again. It carries no data in either direction.
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::DeviceIoControl(handle_.handle(), platform::IOCTL_DISK_UPDATE_PROPERTIES,
                                                               nullptr, 0, nullptr, 0, &returned, nullptr))
      << "Failed to invoke IOCTL_DISK_UPDATE_PROPERTIES";
  return op.Return(0);
}

}  // namespace fde::system::storage
