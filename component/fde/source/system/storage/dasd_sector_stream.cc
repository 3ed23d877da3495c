/*
 * Opens a physical disk for raw, unbuffered sector transfers and serves bounds-checked reads and
 * writes on it. Open must succeed first: it sets the handle, sector size, sector count and
 * alignment that every later call relies on. Read and Write pass through CheckRequest, which tests
 * buffer alignment and the sector range, and then reach ReadDirect or WriteDirect. Those convert
 * sectors to a byte offset and length, seek, and make one transfer that must move exactly that
 * many bytes. The stream's size is fixed by the device and cannot be changed.
 */
#include "system/storage/dasd_sector_stream.h"

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"
#include "system/storage/disk_queries.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage {

namespace {
constexpr std::uint8_t kIoAlignment = 12;  // 4096 bytes
}

DasdSectorStream::DasdSectorStream(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

DasdSectorStream::~DasdSectorStream() = default;

ulo::ResultCode DasdSectorStream::Open(const ulo::types::wstring_t& deviceName, bool writable) noexcept {
  ulo::trace::Operation op("fde::system::storage::DasdSectorStream::Open", tracer_);
  ulo::File file;
  const std::uint32_t access = writable ? (platform::GENERIC_READ | platform::GENERIC_WRITE) : platform::GENERIC_READ;
  // FILE_FLAG_NO_BUFFERING is why callers must supply aligned buffers and whole-sector lengths,
  // and FILE_FLAG_WRITE_THROUGH makes a write reach the device before the call returns. The share
  // flags let other handles to the same disk stay open.
  ULO_RETURN_IF_FAILED(op, file.CreateRaw(deviceName.c_str(), access,
                                          platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                          platform::OPEN_EXISTING,
                                          platform::FILE_FLAG_WRITE_THROUGH | platform::FILE_FLAG_NO_BUFFERING))
      << "failed to open DASD handle";
  const std::uint8_t alignment = kIoAlignment;
  // With the constant 12 this passes, since 1 << 12 is 4096; a value above 15 is refused before it
  // is shifted.
  ULO_FAIL_IF(op, alignment > 15 || (1u << alignment) != 4096, ulo::result::kInvalidArgument)
      << "failed to set io buffer alignment";
  helpers::DiskGeometryEx geometry{};
  ULO_RETURN_IF_FAILED(op, helpers::GetDiskGeometryEx(tracer_.get(), file.handle(), geometry))
      << "failed to get disk geometry";
  // Takes the sector size from byte 20 and the disk's byte size from byte 24 of the geometry
  // record; the size must fit the 16-bit field.
  const std::uint32_t bytesPerSector = le::Read32(geometry.data() + 20);
  ULO_FAIL_IF(op, bytesPerSector < 1 || bytesPerSector > 65535, ulo::result::kInvalidArgument)
      << "failed to set sector size";
  const std::uint64_t diskSize = le::Read64(geometry.data() + 24);
  // Members are set only after every query has succeeded, so a failed Open leaves the stream's
  // earlier state untouched.
  handle_ = std::move(file);
  ioAlignment_ = alignment;
  sectorSize_ = static_cast<std::uint16_t>(bytesPerSector);
  // A partial trailing sector is dropped: 1,000,000,100 bytes with 512-byte sectors give 1,953,125
  // sectors.
  sectorCount_ = diskSize / sectorSize_;
  return op.Return(0);
}

ulo::ResultCode DasdSectorStream::CheckRequest(std::uint64_t firstSector, std::uint64_t sectorCount,
                                               const void* buffer) const noexcept {
  if (buffer == nullptr) return ulo::result::kInvalidArgument;
  // With alignment 12 the mask is 4095, so a buffer at 0x10000 passes and one at 0x10010 is
  // refused.
  const std::uint64_t mask = (std::uint64_t{1} << ioAlignment_) - 1;
  if ((reinterpret_cast<std::uintptr_t>(buffer) & mask) != 0) return ulo::result::kInvalidArgument;
  const std::uint64_t end = firstSector + sectorCount;
  // `end < firstSector` catches wraparound of the sum. A zero count is accepted whenever
  // firstSector is at most the sector count.
  if (end < firstSector || end > sectorCount_) return ulo::result::kInvalidArgument;
  return 0;
}

ulo::ResultCode DasdSectorStream::Read(std::uint64_t firstSector, std::uint64_t sectorCount, void* buffer) const noexcept {
  if (const ulo::ResultCode rc = CheckRequest(firstSector, sectorCount, buffer); rc < 0) return rc;
  const ulo::ResultCode rc = ReadDirect(firstSector, sectorCount, buffer);
  // Positive success codes from the transfer are reported as plain 0.
  return rc < 0 ? rc : 0;
}

ulo::ResultCode DasdSectorStream::Write(std::uint64_t firstSector, std::uint64_t sectorCount, const void* data) noexcept {
  if (const ulo::ResultCode rc = CheckRequest(firstSector, sectorCount, data); rc < 0) return rc;
  const ulo::ResultCode rc = WriteDirect(firstSector, sectorCount, data);
  return rc < 0 ? rc : 0;
}

ulo::ResultCode DasdSectorStream::SetStreamSize(std::uint64_t) noexcept { return ulo::result::kNotSupported; }

ulo::ResultCode DasdSectorStream::ReadDirect(std::uint64_t firstSector, std::uint64_t sectorCount,
                                             void* buffer) const noexcept {
  const ulo::trace::Function fn("fde::system::storage::DasdSectorStream::ReadDirect", tracer_);
  // Products of a checked range: both stay below the disk's byte size.
  const std::uint64_t offset = firstSector * sectorSize_;
  const std::uint64_t length = sectorCount * sectorSize_;
  // A single Read or Write takes a 32-bit length. With 512-byte sectors, 8,388,607 sectors is the
  // most one call can move.
  ULO_FAIL_IF(fn, sectorCount > 0xFFFFFFFFu || length > 0xFFFFFFFFu, ulo::result::kInvalidArgument)
      << "sectorsToRead too big: " << sectorCount << " sectors";
  ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::SetFilePointerEx(handle_.handle(), static_cast<std::int64_t>(offset),
                                                                nullptr, platform::FILE_BEGIN))
      << "failed to set position " << offset << " bytes";
  std::uint32_t transferred = 0;
  ULO_RETURN_IF_FAILED(fn, handle_.Read(buffer, static_cast<std::uint32_t>(length), &transferred)) << "failed to read";
  // A short transfer counts as a failure, although the buffer may already hold part of the data.
  ULO_FAIL_IF(fn, transferred != length, ulo::result::kUnexpected)
      << "expected " << length << " bytes, got " << transferred;
  return 0;
}

ulo::ResultCode DasdSectorStream::WriteDirect(std::uint64_t firstSector, std::uint64_t sectorCount,
                                              const void* data) noexcept {
  const ulo::trace::Function fn("fde::system::storage::DasdSectorStream::WriteDirect", tracer_);
  const std::uint64_t offset = firstSector * sectorSize_;
  const std::uint64_t length = sectorCount * sectorSize_;
  ULO_FAIL_IF(fn, sectorCount > 0xFFFFFFFFu || length > 0xFFFFFFFFu, ulo::result::kInvalidArgument)
      << "sectorsToWrite too big: " << sectorCount << " sectors";
  ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::SetFilePointerEx(handle_.handle(), static_cast<std::int64_t>(offset),
                                                                nullptr, platform::FILE_BEGIN))
      << "failed to set position " << offset << " bytes";
  std::uint32_t transferred = 0;
  ULO_RETURN_IF_FAILED(fn, handle_.Write(data, static_cast<std::uint32_t>(length), &transferred)) << "failed to write";
  // As with reads, a partial write fails the call, and the sectors it did reach may already be
  // changed.
  ULO_FAIL_IF(fn, transferred != length, ulo::result::kUnexpected)
      << "expected " << length << " bytes, got " << transferred;
  return 0;
}

}  // namespace fde::system::storage
