/*
 * Wraps one encrypted disk behind the driver's control device. Each OpenPrivate overload packs a
 * disk id, a handle or a runtime id into an open request. OpenWithRequest sends that request on a
 * newly opened control device, reads the disk's basic information, and only then keeps the device
 * in m_controlDevice. Every later method builds a little-endian record, usually with its own
 * length as the first word, and sends it through RequestCtl on that handle, so each one needs a
 * successful open first. Answers are decoded here or by the serialization helpers; the brick map
 * and the partition table each take two steps to size their buffers.
 */
#include "drivers/facade/source/driver_impl/disk.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"
#include "disk_access_layer/brick_map_v1.h"
#include "disk_access_layer/brick_map_v2.h"
#include "drivers/facade/source/driver_impl/control_channel.h"
#include "drivers/facade/source/driver_impl/ioctl_codes.h"
#include "drivers/facade/source/driver_impl/serialization.h"
#include "platform/ioctl.h"

namespace fde::drivers::impl {
namespace {

using ulo::result::kBufferTooSmall;
using ulo::result::kInvalidArgument;
using ulo::result::kOutOfMemory;

// The second word of every open request: the driver interface version spoken.
constexpr std::uint32_t kOpenRequestVersion = 6;
// Offsets into the drive layout answer read by GetPartitionTableInfo: the header before the first
// partition entry, and the stride between entries.
constexpr std::uint32_t kDriveLayoutEntriesOffset = 48;
constexpr std::uint32_t kDriveLayoutEntrySize = 144;

using metadata::detail::GetU16;
using metadata::detail::GetU32;
using metadata::detail::GetU64;
using metadata::detail::PutU16;
using metadata::detail::PutU32;
using metadata::detail::PutU64;

// A brick map of the version whose buffer has exactly the answer's data size.
template <class Map>
ulo::ResultCode TryMakeBrickMap(const serialization::DiskBrickMapRecord& record,
                                std::shared_ptr<disk_access_layer::IBrickMap>& out) noexcept {
  // These checks decide which map version fits. GetDiskBrickMap tries V2 first, and a record whose
  // data size differs from what V2 needs falls through to V1.
  if (!record.params.IsValid() || Map::BufferSize(record.params) != record.data.size()) return kInvalidArgument;
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  if (const ulo::ResultCode rc = Map::CreateAlignedBuffer(record.params, buffer); ulo::Failed(rc)) return rc;
  // The copy relies on the buffer that the map type creates from these parameters holding at least
  // BufferSize(params) bytes, which is the length checked above.
  std::memcpy(buffer->data(), record.data.data(), record.data.size());
  std::shared_ptr<Map> map;
  // make_shared may throw; the function is noexcept, so the throw is caught and turned into a
  // result code.
  try {
    map = std::make_shared<Map>();
  } catch (...) {
    return ulo::result::kUnspecifiedError;
  }
  if (const ulo::ResultCode rc = map->Initialize(record.params, std::move(buffer)); ulo::Failed(rc)) return rc;
  // out is set only on full success, so a failed V2 attempt leaves it empty for the V1 attempt.
  out = std::move(map);
  return 0;
}

}  // namespace

// Asks the disk device, not the driver, for its drive layout. It reports the first partition with
// a nonzero length, the style (1 for MBR, 2 for GPT, 0 otherwise) and the partition count. When no
// such partition is found, the offset and length stay 0 and the case is only traced as a warning.
ulo::ResultCode GetPartitionTableInfo(ulo::ITracer* tracer, const ulo::File& disk, PartitionTableInfo& out) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::`anonymous-namespace'::GetPartitionTableInfo", tracer);
  ULO_FAIL_IF(op, !disk.IsOpen(), kInvalidArgument) << "handle is invalid";
  out.firstPartitionOffset = 0;
  out.firstPartitionLength = 0;
  std::vector<std::uint8_t> layout;
  // The buffer doubles before each try (256, 512, 1024 bytes and so on). The loop retries only
  // while the system reports the buffer as too small; any other error ends it.
  for (std::uint32_t size = 128;;) {
    // A layout that does not fit in the largest buffer is refused, not chased for ever.
    ULO_FAIL_IF(op, size >= kMaxDriveLayoutSize, kBufferTooSmall)
        << "Failed to invoke IOCTL_DISK_GET_DRIVE_LAYOUT_EX, layout larger than " << kMaxDriveLayoutSize << " bytes";
    size *= 2;
    try {
      layout.assign(size, 0);
    } catch (...) {
      return op.Fail(kOutOfMemory) << "Failed to allocate drive layout buffer";
    }
    std::uint32_t returned = 0;
    if (platform::DeviceIoControl(disk.handle(), platform::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout.data(),
                                  size, &returned, nullptr))
      break;
    const std::uint32_t error = platform::GetLastError();
    if (ulo::ResultFromWin32Error(error) == kBufferTooSmall) continue;
    return op.Fail(ulo::trace::Win32(error)) << "Failed to invoke IOCTL_DISK_GET_DRIVE_LAYOUT_EX";
  }
  if (auto line = op.Note(); line) {
    line << "Drive Layout Dump: ";
    line.record().AppendByteList(layout.data(), layout.data() + layout.size(), 0xFFFFFFFFu, 0);
  }
  // The first two words of the answer are the partition style and the partition count.
  const std::uint32_t style = GetU32(layout.data());
  const std::uint32_t count = GetU32(layout.data() + 4);
  // PartitionCount bounds the walk, and so does the buffer the system filled.
  const std::uint64_t fitting = (layout.size() - kDriveLayoutEntriesOffset) / kDriveLayoutEntrySize;
  bool found = false;
  for (std::uint64_t i = 0; i < count && i < fitting; ++i) {
    const std::uint8_t* entry = layout.data() + kDriveLayoutEntriesOffset + i * kDriveLayoutEntrySize;
    // On MBR disks the walk stops at the first entry whose byte at offset 32 is 5; entries after
    // it are not examined.
    if (style == platform::PARTITION_STYLE_MBR && entry[32] == 5) break;
    // Each entry carries its starting offset at byte 8 and its length at byte 16; an entry of
    // length 0 is skipped.
    const std::uint64_t length = GetU64(entry + 16);
    if (length != 0) {
      out.firstPartitionOffset = GetU64(entry + 8);
      out.firstPartitionLength = length;
      found = true;
      break;
    }
  }
  if (!found) op.Note(ulo::trace_level::kWarning) << "Could not find primary first partition for disk";
  out.partitionStyle = style == platform::PARTITION_STYLE_MBR ? 1 : style == platform::PARTITION_STYLE_GPT ? 2 : 0;
  out.partitionCount = count;
  return op.Return(0);
}

// Shared tail of the three OpenPrivate overloads: code and request select the open method, and
// describe adds that method's parameter to the failure trace.
template <class Describe>
ulo::ResultCode Disk::OpenWithRequest(std::uint32_t code, const std::uint8_t* request, std::uint32_t size,
                                      Describe&& describe) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::OpenPrivate", tracer_);
  // A Disk opens only once; a second open fails with kInvalidState rather than replacing the
  // handle.
  ULO_FAIL_IF(op, m_controlDevice.IsOpen(), ulo::result::kInvalidState) << "m_controlDevice is already opened!";
  ulo::File device;
  ULO_RETURN_IF_FAILED(op, CreateControlDevice(tracer_.get(), device)) << "Failed to create control device";
  // The open request expects no output, so a minimum of 0 bytes is passed.
  if (const ulo::ResultCode rc = RequestCtl(tracer_.get(), device, code, request, size, nullptr, 0, 0); ulo::Failed(rc)) {
    auto line = op.Fail(rc);
    line << "Failed to open disk by parameter [";
    describe(line);
    line << "]";
    return line;
  }
  DiskGeometry geometry;
  std::uint8_t alignment = 0;
  std::uint32_t number = 0;
  ULO_RETURN_IF_FAILED(op, GetBasicDiskInfo(tracer_.get(), device, geometry, alignment, number))
      << "Failed to get disk basic info";
  // Members change only after both requests succeed. Any failure leaves the Disk unopened, keeps
  // its earlier geometry, alignment and number, and does not keep the local device.
  geometry_ = geometry;
  memoryAlignment_ = alignment;
  diskNumber_ = number;
  m_controlDevice = std::move(device);
  return op.Return(0);
}

ulo::ResultCode Disk::OpenPrivate(const DiskId& id) noexcept {
  std::array<std::uint8_t, 24> request{};
  // Open-by-id record, 24 bytes: its own length, the interface version, then the 16 id bytes at
  // offset 8.
  PutU32(request.data(), 24);
  PutU32(request.data() + 4, kOpenRequestVersion);
  std::memcpy(request.data() + 8, id.data(), 16);
  return OpenWithRequest(IOCTL_FDE_OPEN_DISK_BY_ID, request.data(), 24,
                         [&](ulo::trace::Line& line) { line << DiskIdToString(id); });
}

ulo::ResultCode Disk::OpenPrivate(platform::HANDLE device) noexcept {
  // A 32-bit program's handle, sign-extended as the driver expects it.
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(device));
  std::array<std::uint8_t, 16> request{};
  PutU32(request.data(), 16);
  PutU32(request.data() + 4, kOpenRequestVersion);
  // Example: a handle value of 0x1234 is sent as 0x0000000000001234, and 0xFFFFFFFE as
  // 0xFFFFFFFFFFFFFFFE; any pointer bits above the low 32 are dropped first.
  PutU64(request.data() + 8, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value))));
  return OpenWithRequest(IOCTL_FDE_OPEN_DISK_BY_HANDLE, request.data(), 16, [&](ulo::trace::Line& line) {
    line << "{handle:" << ulo::trace::Code(value) << "}";
  });
}

// Open-by-runtime-id record, 16 bytes: length, version, then the 64-bit id at offset 8.
ulo::ResultCode Disk::OpenPrivate(std::uint64_t runtimeId) noexcept {
  std::array<std::uint8_t, 16> request{};
  PutU32(request.data(), 16);
  PutU32(request.data() + 4, kOpenRequestVersion);
  PutU64(request.data() + 8, runtimeId);
  return OpenWithRequest(IOCTL_FDE_OPEN_DISK_BY_RUNTIME_ID, request.data(), 16,
                         [&](ulo::trace::Line& line) { line << "{runtimeId:" << runtimeId << "}"; });
}

// Takes the device explicitly so OpenWithRequest can query the new device before it becomes
// m_controlDevice.
ulo::ResultCode Disk::GetBasicDiskInfo(ulo::ITracer* tracer, const ulo::File& device, DiskGeometry& geometry,
                                       std::uint8_t& memoryAlignment, std::uint32_t& diskNumber) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::GetBasicDiskInfo", tracer);
  std::array<std::uint8_t, 24> answer{};
  // The answer buffer holds its own size in its first word before the call, and exactly 24 bytes
  // must come back: disk size at offset 8, sector size at 16, alignment byte at 18 and disk number
  // at 20.
  PutU32(answer.data(), 24);
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer, device, IOCTL_FDE_GET_DISK_BASIC_INFO, nullptr, 0, answer.data(), 24, 24))
      << "Failed to IOCTL_FDE_GET_DISK_BASIC_INFO";
  geometry.diskSize = GetU64(answer.data() + 8);
  geometry.sectorSize = GetU16(answer.data() + 16);
  memoryAlignment = answer[18];
  diskNumber = GetU32(answer.data() + 20);
  return op.Return(0);
}

ulo::ResultCode Disk::GetDiskPassport(DiskPassport& passport) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::GetDiskPassport", tracer_);
  std::array<std::uint8_t, serialization::kDiskPassportSize> answer{};
  // The minimum equals the buffer size, so a passport that comes back short fails before
  // conversion.
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_DISK_PASSPORT2, nullptr, 0,
                                      answer.data(), serialization::kDiskPassportSize,
                                      serialization::kDiskPassportSize))
      << "Failed to IOCTL_FDE_GET_DISK_PASSPORT2";
  ULO_RETURN_IF_FAILED(op, serialization::ConvertIoctlToDiskPassport(tracer_.get(), answer, passport))
      << "Failed to convert disk passport";
  return op.Return(0);
}

// Two-step read: a header-sized request learns how big the map is, then a second request with a
// buffer of exactly that size fetches it. The result is built as V2 if the data fits V2, and
// otherwise as V1.
ulo::ResultCode Disk::GetDiskBrickMap(std::shared_ptr<disk_access_layer::IBrickMap>& map) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::GetDiskBrickMap", tracer_);
  std::vector<std::uint8_t> buffer(serialization::kBrickMapHeaderSize, 0);
  PutU32(buffer.data(), serialization::kBrickMapHeaderSize);
  const ulo::ResultCode first = RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_DISK_BRICK_MAP, nullptr, 0,
                                           buffer.data(), serialization::kBrickMapHeaderSize,
                                           serialization::kBrickMapHeaderSize);
  // A first answer reported as too small is expected, since the header alone cannot hold the map;
  // only other failures stop here.
  if (ulo::Failed(first) && first != kBufferTooSmall)
    return op.Fail(first) << "Failed to IOCTL_FDE_GET_DISK_BRICK_MAP/1";
  // The word at offset 28 of the header gives the number of bytes after the header. Example: a
  // word of 4096 makes total the header size plus 4096. A total past 32 bits is refused because
  // request lengths are 32-bit.
  const std::uint64_t total = std::uint64_t{serialization::kBrickMapHeaderSize} + GetU32(buffer.data() + 28);
  ULO_FAIL_IF(op, total > 0xFFFFFFFFu, kBufferTooSmall)
      << "Failed to IOCTL_FDE_GET_DISK_BRICK_MAP/2, map of " << total << " bytes";
  try {
    buffer.resize(total, 0);
  } catch (...) {
    return op.Fail(kOutOfMemory) << "Failed to allocate buffer";
  }
  // The enlarged buffer states its new size in its first word, as the header-sized one did.
  PutU32(buffer.data(), static_cast<std::uint32_t>(total));
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_DISK_BRICK_MAP, nullptr, 0,
                                      buffer.data(), static_cast<std::uint32_t>(total),
                                      static_cast<std::uint32_t>(total)))
      << "Failed to IOCTL_FDE_GET_DISK_BRICK_MAP/2";
  serialization::DiskBrickMapRecord record;
  ULO_RETURN_IF_FAILED(op, serialization::ConvertIoctlToBrickMap(tracer_.get(), buffer, record))
      << "Failed to convert IOCTL data to brick map";
  std::shared_ptr<disk_access_layer::IBrickMap> made;
  // The V1 attempt runs only when V2 fails, and failing both yields kUnexpected whatever their own
  // codes were.
  if (ulo::Failed(TryMakeBrickMap<disk_access_layer::BrickMapV2>(record, made)) &&
      ulo::Failed(TryMakeBrickMap<disk_access_layer::BrickMapV1>(record, made)))
    return op.Fail(ulo::result::kUnexpected) << "Failed to convert IOCTL data to brick map";
  map = std::move(made);
  return op.Return(0);
}

// Number and geometry come from the values saved at open; neither call queries the driver.
ulo::ResultCode Disk::GetDiskNumber(std::uint32_t& number) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::GetDiskNumber", tracer_);
  number = diskNumber_;
  return op.Return(0);
}

ulo::ResultCode Disk::GetDiskGeometry(DiskGeometry& geometry) noexcept {
  geometry = geometry_;
  return 0;
}

// Needs the passport first, because the partition table is read from the physical drive numbered
// by the passport's storageId, which is opened by name rather than through the driver.
ulo::ResultCode Disk::GetDiskPartitionTableInfo(PartitionTableInfo& info) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::GetDiskPartitionTableInfo", tracer_);
  DiskPassport passport;
  ULO_RETURN_IF_FAILED(op, GetDiskPassport(passport)) << "Failed to get disk passport";
  // Example: storageId 3 gives the name \\.\PhysicalDrive3; the decimal digits are widened one by
  // one into UTF-16.
  ulo::types::wstring_t name(u"\\\\.\\PhysicalDrive");
  const std::string number = std::to_string(passport.storageId);
  const std::u16string digits(number.begin(), number.end());
  name.append(digits.data(), digits.size());
  // The drive handle is local to this call and is not kept in the Disk.
  ulo::File device;
  ULO_RETURN_IF_FAILED(op, OpenDiskDevice(tracer_.get(), name, device)) << "Failed to open disk by name [" << name << "]";
  ULO_RETURN_IF_FAILED(op, GetPartitionTableInfo(tracer_.get(), device, info)) << "Failed to get partition table info";
  return op.Return(0);
}

ulo::ResultCode Disk::GetMemoryAlignment(std::uint8_t& exponent) noexcept {
  exponent = memoryAlignment_;
  return 0;
}

ulo::ResultCode Disk::GetDiskMasterKeyInfo(DiskMasterKeyInfo& info) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::GetDiskMasterKeyInfo", tracer_);
  // The answer buffer is reserved, then filled with zeros one byte at a time, so it has exactly
  // kMasterKeyInfoSize bytes before the driver writes into it; each append can fail and is
  // checked.
  SecureByteVector answer;
  if (ulo::Failed(answer.reserve(serialization::kMasterKeyInfoSize)))
    return op.Fail(kOutOfMemory) << "Failed to allocate buffer";
  for (std::uint32_t i = 0; i < serialization::kMasterKeyInfoSize; ++i)
    ULO_RETURN_IF_FAILED(op, answer.append(std::uint8_t{0})) << "Failed to allocate buffer";
  // The driver must fill the whole buffer; a shorter answer fails before conversion.
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_DISK_MASTER_KEY_INFO, nullptr, 0,
                                      answer.begin(), serialization::kMasterKeyInfoSize,
                                      serialization::kMasterKeyInfoSize))
      << "Failed to invoke IOCTL_FDE_GET_DISK_MASTER_KEY_INFO";
  ULO_RETURN_IF_FAILED(op, serialization::ConvertIoctlToMasterKeyInfo(
                               tracer_.get(), serialization::Bytes(answer.data(), answer.size()), info));
  return op.Return(0);
}

// Builds the 20-byte range record shared by ReadSectors and WriteSectors: its own length, the byte
// offset at 4 and the byte count at 12. Both values are sector numbers times the sector size saved
// at open.
ulo::ResultCode Disk::SectorRange(std::uint64_t first, std::uint64_t count, std::uint8_t (&range)[20],
                                  std::uint32_t& length) const noexcept {
  // Example with 512-byte sectors: the largest count accepted is 0xFFFFFFFF / 512 = 8388607, or
  // 4294966784 bytes, and the check on first keeps first * sector from wrapping. A sector size of
  // 0 skips both checks and yields a range of 0 bytes.
  const std::uint64_t sector = geometry_.sectorSize;
  // One request moves less than 4 GiB; a longer one would reach the driver with its length
  // cut to 32 bits.
  if (sector != 0 && (count > (0xFFFFFFFFu / sector) || first > ~std::uint64_t{0} / sector)) return kInvalidArgument;
  std::memset(range, 0, sizeof(range));
  PutU32(range, 20);
  PutU64(range + 4, first * sector);
  PutU64(range + 12, count * sector);
  // length is the byte count RequestCtl uses for the data buffer; the check above ensures it fits
  // in 32 bits.
  length = static_cast<std::uint32_t>(count * sector);
  return 0;
}

// buffer must hold count sectors; the minimum output equals the full length, so a short read
// fails.
ulo::ResultCode Disk::ReadSectors(std::uint64_t first, std::uint64_t count, void* buffer) noexcept {
  const ulo::trace::Function fn("fde::drivers::impl::Disk::ReadSectors", tracer_);
  std::uint8_t range[20];
  std::uint32_t length = 0;
  ULO_FAIL_IF(fn, ulo::Failed(SectorRange(first, count, range, length)), kInvalidArgument)
      << "Failed to IOCTL_FDE_READ_DISK, request of " << count << " sector(s) reaches 4 GiB";
  ULO_RETURN_IF_FAILED(fn, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_READ_DISK, range, 20, buffer, length,
                                      length))
      << "Failed to IOCTL_FDE_READ_DISK";
  return 0;
}

// buffer must hold count sectors of data to write; no bytes are required back.
ulo::ResultCode Disk::WriteSectors(std::uint64_t first, std::uint64_t count, const void* buffer) noexcept {
  const ulo::trace::Function fn("fde::drivers::impl::Disk::WriteSectors", tracer_);
  std::uint8_t range[20];
  std::uint32_t length = 0;
  ULO_FAIL_IF(fn, ulo::Failed(SectorRange(first, count, range, length)), kInvalidArgument)
      << "Failed to IOCTL_FDE_WRITE_DISK, request of " << count << " sector(s) reaches 4 GiB";
  // Direct I/O: the data travels as the output buffer, which the driver only reads.
  ULO_RETURN_IF_FAILED(fn, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_WRITE_DISK, range, 20,
                                      const_cast<void*>(buffer), length, 0))
      << "Failed to IOCTL_FDE_WRITE_DISK";
  return 0;
}

// Lock record, 12 bytes: its own length, the timeout in milliseconds, and the operation value as
// given.
ulo::ResultCode Disk::AcquireOperationLock(std::uint32_t timeoutMs, std::uint32_t operation) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::AcquireOperationLock", tracer_);
  std::array<std::uint8_t, 12> request{};
  PutU32(request.data(), 12);
  PutU32(request.data() + 4, timeoutMs);
  PutU32(request.data() + 8, operation);
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_DISK_OPERATION_LOCK_ACQUIRE,
                                      request.data(), 12, nullptr, 0, 0))
      << "Failed to IOCTL_FDE_DISK_OPERATION_LOCK_ACQUIRE";
  return op.Return(0);
}

// Sends a request with neither input nor output; name is the trace operation name and failure is
// the trace text on error.
ulo::ResultCode Disk::SendSimple(std::uint32_t code, std::string_view name, std::string_view failure) noexcept {
  ulo::trace::Operation op(name, tracer_);
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, code, nullptr, 0, nullptr, 0, 0)) << failure;
  return op.Return(0);
}

ulo::ResultCode Disk::ReleaseOperationLock() noexcept {
  return SendSimple(IOCTL_FDE_DISK_OPERATION_LOCK_RELEASE, "fde::drivers::impl::Disk::ReleaseOperationLock",
                    "Failed to IOCTL_FDE_DISK_OPERATION_LOCK_RELEASE");
}

ulo::ResultCode Disk::RevertToBaseState() noexcept {
  return SendSimple(IOCTL_FDE_REVERT_TO_BASE_STATE, "fde::drivers::impl::Disk::RevertToBaseState",
                    "IOCTL_FDE_REVERT_TO_BASE_STATE failed");
}

// Serializes the areas with the shared helper and sends them as input only; the two setters differ
// only in control code and trace text.
ulo::ResultCode Disk::SendAreas(std::uint32_t code, const metadata::UnencryptedAreas& areas, std::string_view name,
                                std::string_view failure) noexcept {
  ulo::trace::Operation op(name, tracer_);
  ByteVector request;
  ULO_RETURN_IF_FAILED(op, serialization::ConvertUnencryptedAreasToIoctl(tracer_.get(), areas, request))
      << "Failed to convert unencrypted areas to IOCTL";
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, code, request.data(),
                                      static_cast<std::uint32_t>(request.size()), nullptr, 0, 0))
      << failure;
  return op.Return(0);
}

// The area files serve only the precheck flavour; the driver keeps the areas itself.
ulo::ResultCode Disk::SetPrimaryUnencryptedAreas(const metadata::UnencryptedAreas& areas, const AreaInfoList&) noexcept {
  return SendAreas(IOCTL_FDE_PRIMARY_UNENCRYPTED_AREAS_SET, areas, "fde::drivers::impl::Disk::SetPrimaryUnencryptedAreas",
                   "Failed to IOCTL_FDE_PRIMARY_UNENCRYPTED_AREAS_SET");
}

ulo::ResultCode Disk::SetSecondaryUnencryptedAreas(const metadata::UnencryptedAreas& areas,
                                                   const AreaInfoList&) noexcept {
  return SendAreas(IOCTL_FDE_SECONADY_UNENCRYPTED_AREAS_SET, areas,
                   "fde::drivers::impl::Disk::SetSecondaryUnencryptedAreas",
                   "Failed to IOCTL_FDE_SECONADY_UNENCRYPTED_AREAS_SET");
}

ulo::ResultCode Disk::CollectUsedSpaceMap(const UsedSpaceMapCollectionParams& params) noexcept {
  const ulo::trace::Function fn("fde::drivers::impl::Disk::CollectUsedSpaceMap", tracer_);
  fn.Begin();
  // Request record, 56 bytes: its own length, then params.bytes copied from offset 4.
  std::array<std::uint8_t, 56> request{};
  PutU32(request.data(), 56);
  std::memcpy(request.data() + 4, params.bytes.data(), params.bytes.size());
  ULO_RETURN_IF_FAILED(fn, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_COLLECT_USED_SPACE_MAP, request.data(),
                                      56, nullptr, 0, 0))
      << "IOCTL_FDE_COLLECT_USED_SPACE_MAP failed";
  fn.Failed(0, ulo::trace_level::kInfo);
  return 0;
}

// The used-space map is serialized by the helper and sent as input only.
ulo::ResultCode Disk::MergeUsedSpaceMap(const disk_access_layer::IBrickMap& usedSpace) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::MergeUsedSpaceMap", tracer_);
  ByteVector request;
  ULO_RETURN_IF_FAILED(op, serialization::SerializeUsedSpaceMapIoctl(tracer_.get(), usedSpace, request))
      << "Failed to serialize used-space map";
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_MERGE_USED_SPACE_MAP, request.data(),
                                      static_cast<std::uint32_t>(request.size()), nullptr, 0, 0))
      << "IOCTL_FDE_MERGE_USED_SPACE_MAP failed";
  return op.Return(0);
}

// Uses two buffers: the serialized parameters as input and, when params.data is set, its bytes as
// the output buffer with no minimum length. Without data, both the output pointer and size are
// zero.
ulo::ResultCode Disk::StartEncryptionAndReleaseOplock(const DiskEncryptionParams& params) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::StartEncryptionAndReleaseOplock", tracer_);
  ByteVector request;
  ULO_RETURN_IF_FAILED(op, serialization::ConvertDiskEncryptionParamsToIoctl(tracer_.get(), params, request))
      << "Failed to convert disk encryption params to IOCTL";
  void* data = params.data ? params.data->data() : nullptr;
  const std::uint32_t size = params.data ? params.data->size() : 0;
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_DISK_START_ENCRYPTION_AND_RELEASE_OPLOCK2,
                                      request.data(), static_cast<std::uint32_t>(request.size()), data, size, 0))
      << "Failed to IOCTL_FDE_DISK_START_ENCRYPTION_AND_RELEASE_OPLOCK2";
  return op.Return(0);
}

ulo::ResultCode Disk::StartDecryptionAndReleaseOplock(const DiskDecryptionParams& params) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::StartDecryptionAndReleaseOplock", tracer_);
  // Record layout: a 4-byte total length followed by the parameter bytes. Example: 10 parameter
  // bytes make a 14-byte request whose first word is 14. A total beyond 32 bits fails with
  // kOutOfSpace.
  const std::uint64_t total = std::uint64_t{params.bytes.size()} + 4;
  ULO_FAIL_IF(op, total > 0xFFFFFFFFu, ulo::result::kOutOfSpace)
      << "Failed to IOCTL_FDE_DISK_START_DECRYPTION_AND_RELEASE_OPLOCK, parameters of " << total << " bytes";
  ByteVector request;
  try {
    request.assign(total, 0);
  } catch (...) {
    return op.Fail(kOutOfMemory) << "Failed to allocate buffer";
  }
  PutU32(request.data(), static_cast<std::uint32_t>(total));
  // The copy is skipped for empty parameters, so the data pointer of an empty container never
  // reaches memcpy.
  if (!params.bytes.empty()) std::memcpy(request.data() + 4, params.bytes.data(), params.bytes.size());
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_DISK_START_DECRYPTION_AND_RELEASE_OPLOCK,
                                      request.data(), static_cast<std::uint32_t>(total), nullptr, 0, 0))
      << "Failed to IOCTL_FDE_DISK_START_DECRYPTION_AND_RELEASE_OPLOCK";
  return op.Return(0);
}

// Builds a 16-byte header (total length, then the lengths of first, third and second) and appends
// the three spans in that same order.
ulo::ResultCode Disk::UnlockAndReleaseOplock(const DiskUnlockParams& params) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::UnlockAndReleaseOplock", tracer_);
  // A span counts as empty when its start is null or its end is not past its start; such a span
  // adds no bytes and its header length is 0.
  auto length = [](const ByteSpan& span) -> std::uint64_t {
    return span.first != nullptr && span.second > span.first ? static_cast<std::uint64_t>(span.second - span.first) : 0;
  };
  const std::uint64_t first = length(params.first), second = length(params.second), third = length(params.third);
  // Example: spans first, second and third of 32, 0 and 8 bytes give total 56 and header words 56,
  // 32, 8, 0, followed by the 32-byte span and then the 8-byte one.
  const std::uint64_t total = 16 + first + second + third;
  ULO_FAIL_IF(op, total > 0xFFFFFFFFu, ulo::result::kOutOfSpace) << "Failed to allocate buffer";
  // The unlock record carries key material: it is built in a buffer wiped when freed.
  SecureByteVector request;
  ULO_FAIL_IF(op, ulo::Failed(request.reserve(total)), kOutOfMemory) << "Failed to allocate buffer";
  std::uint8_t header[16] = {};
  PutU32(header, static_cast<std::uint32_t>(total));
  PutU32(header + 4, static_cast<std::uint32_t>(first));
  PutU32(header + 8, static_cast<std::uint32_t>(third));
  PutU32(header + 12, static_cast<std::uint32_t>(second));
  ULO_FAIL_IF(op, ulo::Failed(request.append(header, header + 16)), kOutOfMemory) << "Failed to allocate buffer";
  for (const ByteSpan* span : {&params.first, &params.third, &params.second}) {
    if (length(*span) == 0) continue;
    ULO_FAIL_IF(op, ulo::Failed(request.append(span->first, span->second)), kOutOfMemory) << "Failed to allocate buffer";
  }
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_DISK_UNLOCK_AND_RELEASE_OPLOCK2,
                                      request.data(), static_cast<std::uint32_t>(total), nullptr, 0, 0))
      << "Failed to IOCTL_FDE_DISK_UNLOCK_AND_RELEASE_OPLOCK2";
  return op.Return(0);
}

ulo::ResultCode Disk::SendMbrUpdate(std::uint32_t code, const MbrUpdateRequest& request, std::string_view name,
                                    std::string_view failure) noexcept {
  ulo::trace::Operation op(name, tracer_);
  // Record, 24 bytes: its own length, four zero bytes, then the 16-byte disk id at offset 8. The
  // MBR bytes, when present, go as the output buffer with no minimum length.
  std::array<std::uint8_t, 24> record{};
  PutU32(record.data(), 24);
  std::memcpy(record.data() + 8, request.diskId.data(), 16);
  void* mbr = request.mbr ? request.mbr->data() : nullptr;
  const std::uint32_t size = request.mbr ? request.mbr->size() : 0;
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, code, record.data(), 24, mbr, size, 0)) << failure;
  return op.Return(0);
}

ulo::ResultCode Disk::DeployPrebootTest(const MbrUpdateRequest& request) noexcept {
  return SendMbrUpdate(IOCTL_FDE_DEPLOY_TEST_BOOT, request, "fde::drivers::impl::Disk::DeployPrebootTest",
                       "Failed to IOCTL_FDE_DEPLOY_TEST_BOOT");
}

ulo::ResultCode Disk::ConvertDiskToUnmanagedState(const MbrUpdateRequest& request) noexcept {
  return SendMbrUpdate(IOCTL_FDE_CLEANUP_DISK, request, "fde::drivers::impl::Disk::ConvertDiskToUnmanagedState",
                       "Failed to IOCTL_FDE_CLEANUP_DISK");
}

// The parameters are serialized by the helper and sent as input only; RecoveryUnlock2 follows the
// same path but passes only params.key.
ulo::ResultCode Disk::RecoveryUnlock(const RecoveryUnlockParams& params) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::RecoveryUnlock", tracer_);
  ByteVector request;
  ULO_RETURN_IF_FAILED(op, serialization::ConvertRecoveryUnlockParamsToIoctl(tracer_.get(), params, request))
      << "Failed to convert recovery unlock params to IOCTL";
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_RECOVERY_UNLOCK_DISK, request.data(),
                                      static_cast<std::uint32_t>(request.size()), nullptr, 0, 0))
      << "Failed to IOCTL_FDE_RECOVERY_UNLOCK_DISK";
  return op.Return(0);
}

ulo::ResultCode Disk::RecoveryUnlock2(const RecoveryUnlock2Params& params) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Disk::RecoveryUnlock2", tracer_);
  ByteVector request;
  ULO_RETURN_IF_FAILED(op, serialization::ConvertRecoveryUnlock2ParamsToIoctl(tracer_.get(), params.key, request))
      << "Failed to convert recovery unlock2 params to IOCTL";
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_RECOVERY_UNLOCK2, request.data(),
                                      static_cast<std::uint32_t>(request.size()), nullptr, 0, 0))
      << "Failed to IOCTL_FDE_RECOVERY_UNLOCK2";
  return op.Return(0);
}

// Each of the three format-update calls is a bare control code sent through SendSimple, with no
// input or output.
ulo::ResultCode Disk::InitiateFormatUpdate() noexcept {
  return SendSimple(IOCTL_FDE_DISK_FORMAT_UPDATE_INITIATE, "fde::drivers::impl::Disk::InitiateFormatUpdate",
                    "IOCTL_FDE_DISK_FORMAT_UPDATE_INITIATE failed");
}

ulo::ResultCode Disk::CommitFormatUpdate() noexcept {
  return SendSimple(IOCTL_FDE_DISK_FORMAT_UPDATE_COMMIT, "fde::drivers::impl::Disk::CommitFormatUpdate",
                    "IOCTL_FDE_DISK_FORMAT_UPDATE_COMMIT failed");
}

ulo::ResultCode Disk::RollbackFormatUpdate() noexcept {
  return SendSimple(IOCTL_FDE_DISK_FORMAT_UPDATE_ROLLBACK, "fde::drivers::impl::Disk::RollbackFormatUpdate",
                    "IOCTL_FDE_DISK_FORMAT_UPDATE_ROLLBACK failed");
}

}  // namespace fde::drivers::impl
