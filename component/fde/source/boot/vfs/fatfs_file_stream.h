#pragma once
// One open file of a FAT volume as a byte stream. The stream carries the kit's file object
// by value and holds no reference to the volume: the volume refuses to close while the
// stream lives, and the stream must be released before the volume is destroyed.
// A FAT file holds at most 0xFFFFFFFF bytes: ranges and sizes beyond that are refused with
// 0x80000046.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "platform/fatfs/fat_kit.h"
#include "streams/byte_stream.h"

namespace fde::boot::vfs {

class FatFsFileStream final : public streams::IByteStream {
 public:
  // Takes over the open file `file` (the caller's copy must not be closed or used).
  explicit FatFsFileStream(const platform::fatfs::FIL& file) noexcept : m_file(file) {}
  FatFsFileStream(const FatFsFileStream&) = delete;
  FatFsFileStream& operator=(const FatFsFileStream&) = delete;
  // Closes the file; a failure is not examined.
  ~FatFsFileStream() override;

  // Fewer bytes than asked (past the end of the file) give 0x80000040.
  ulo::ResultCode Read(std::uint64_t offset, std::uint32_t byte_count, void* buffer) const noexcept override;
  // Grows the file when writing at or past its end; 0x80000040 when the volume is full.
  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t byte_count, const void* data) noexcept override;
  std::uint64_t GetSize() const noexcept override;
  // Grows (content not cleared) or cuts the file.
  ulo::ResultCode SetSize(std::uint64_t size) noexcept override;

  // Closes the file now: its directory entry and the FAT are written at the latest here.
  ulo::ResultCode Close() noexcept;

 private:
  bool IsReadOnly() const noexcept { return (m_file.flags & platform::fatfs::FA_WRITE) == 0; }

  // The kit moves the file pointer on every access, reads included.
  mutable platform::fatfs::FIL m_file;
  bool m_closed = false;
};

// A shared stream over the open file; 0x8000004B when it cannot be allocated (the file is
// then still the caller's to close).
ulo::ResultCode CreateFatFsFileStream(const platform::fatfs::FIL& file,
                                      std::shared_ptr<streams::IByteStream>& out) noexcept;

}  // namespace fde::boot::vfs
