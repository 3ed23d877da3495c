/*
 * Wraps one open file of the FAT kit as a byte stream. Each Read and Write first checks the 32-bit
 * file limit, then seeks the kit's file pointer to the offset and moves the whole range. A
 * transfer that comes up short counts as a failure. SetSize seeks and then truncates. Close and
 * the destructor share the m_closed flag, so the kit's file is closed exactly once. Kit failures
 * are turned into result codes by MapFatFsResult.
 */
#include "boot/vfs/fatfs_file_stream.h"

#include <new>

#include "boot/vfs/fatfs_result.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::vfs {

namespace fs = platform::fatfs;

namespace {

// The largest FAT file is 0xFFFFFFFF bytes. Offsets and sizes beyond it are refused rather
// than cut to 32 bits, which would move the access to the start of the file.
constexpr std::uint64_t kMaxFileBytes = 0xFFFFFFFFu;

// Written as a subtraction so that offset plus count cannot overflow. Offset 0xFFFFFF00 with 0x100
// bytes is refused, since 0x100 > 0xFF; with 0xFF bytes it is accepted.
bool IsInsideFileLimit(std::uint64_t offset, std::uint32_t byte_count) noexcept {
  return offset <= kMaxFileBytes && byte_count <= kMaxFileBytes - offset;
}

}  // namespace

// Closes only if Close was not called, since Close already handed the file back to the kit
// whatever its outcome.
FatFsFileStream::~FatFsFileStream() {
  if (!m_closed) fs::f_close(&m_file);
}

ulo::ResultCode FatFsFileStream::Read(std::uint64_t offset, std::uint32_t byte_count, void* buffer) const noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsFileStream::Read");
  ULO_FAIL_IF(fn, buffer == nullptr, ulo::result::kInvalidArgument) << "Buffer is null";
  ULO_FAIL_IF(fn, !IsInsideFileLimit(offset, byte_count), ulo::result::kInvalidArgument)
      << "Range beyond the largest FAT file, offset " << offset << ", bytes " << byte_count;
  // The cast cannot lose bits: the limit check above keeps the offset within 32 bits.
  if (const fs::FRESULT fr = fs::f_lseek(&m_file, static_cast<std::uint32_t>(offset)); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_lseek failed " << static_cast<int>(fr);
  }
  std::uint32_t done = 0;
  if (const fs::FRESULT fr = fs::f_read(&m_file, buffer, byte_count, &done); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_read failed " << static_cast<int>(fr);
  }
  // A read that stops early, for example at the end of the file, fails even though the kit
  // reported success.
  ULO_FAIL_IF(fn, done != byte_count, ulo::result::kUnexpected) << "bytesDone != bytes";
  return 0;
}

ulo::ResultCode FatFsFileStream::Write(std::uint64_t offset, std::uint32_t byte_count, const void* data) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsFileStream::Write");
  ULO_FAIL_IF(fn, data == nullptr, ulo::result::kInvalidArgument) << "Buffer is null";
  // The write permission comes from the flags the file was opened with, not from the volume.
  ULO_FAIL_IF(fn, IsReadOnly(), ulo::result::kAccessDenied) << "Write to read-only file not allowed";
  ULO_FAIL_IF(fn, !IsInsideFileLimit(offset, byte_count), ulo::result::kInvalidArgument)
      << "Range beyond the largest FAT file, offset " << offset << ", bytes " << byte_count;
  if (const fs::FRESULT fr = fs::f_lseek(&m_file, static_cast<std::uint32_t>(offset)); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_lseek failed " << static_cast<int>(fr);
  }
  std::uint32_t done = 0;
  if (const fs::FRESULT fr = fs::f_write(&m_file, data, byte_count, &done); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_write failed " << static_cast<int>(fr);
  }
  // A write that comes up short, as when the volume fills, is a failure even though some bytes may
  // have landed.
  ULO_FAIL_IF(fn, done != byte_count, ulo::result::kUnexpected) << "bytesDone != bytes";
  return 0;
}

std::uint64_t FatFsFileStream::GetSize() const noexcept { return fs::f_size(&m_file); }

ulo::ResultCode FatFsFileStream::SetSize(std::uint64_t size) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsFileStream::SetSize");
  ULO_FAIL_IF(fn, IsReadOnly(), ulo::result::kAccessDenied) << "Resizing of read-only file is not allowed";
  ULO_FAIL_IF(fn, size > kMaxFileBytes, ulo::result::kInvalidArgument)
      << "Size beyond the largest FAT file: " << size;
  // The seek moves the pointer to the new size. f_truncate then cuts everything past it, and the
  // seek alone has already grown a shorter file.
  if (const fs::FRESULT fr = fs::f_lseek(&m_file, static_cast<std::uint32_t>(size)); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_lseek failed " << static_cast<int>(fr);
  }
  if (const fs::FRESULT fr = fs::f_truncate(&m_file); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_truncate failed " << static_cast<int>(fr);
  }
  return 0;
}

ulo::ResultCode FatFsFileStream::Close() noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsFileStream::Close");
  // The kit releases the file even when writing its entry fails: it is closed either way.
  const fs::FRESULT fr = fs::f_close(&m_file);
  // Set before the result is examined, so the destructor never closes the file a second time.
  m_closed = true;
  if (fr != fs::FR_OK) return fn.Fail(MapFatFsResult(fr)) << "f_close failed " << static_cast<int>(fr);
  return 0;
}

ulo::ResultCode CreateFatFsFileStream(const fs::FIL& file, std::shared_ptr<streams::IByteStream>& out) noexcept {
  try {
    // make_shared can throw; the catch turns that into a result code, and `out` is left
    // unassigned.
    out = std::make_shared<FatFsFileStream>(file);
    return 0;
  } catch (...) {
    return ulo::result::kUnspecifiedError;
  }
}

}  // namespace fde::boot::vfs
