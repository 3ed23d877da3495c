#pragma once
// One file presented as a byte stream. The file is opened without sharing, never grows by
// writing (only SetSize changes its length), and a change of its length behind the stream's
// back makes every later call fail with 0x8000006B until it is opened again.

#include <cstdint>

#include "component/ulo/io/file.h"
#include "component/ulo/types/string.h"
#include "streams/byte_stream.h"

namespace fde::streams {

class FileByteStream final : public IByteStream {
 public:
  FileByteStream() noexcept = default;
  FileByteStream(const FileByteStream&) = delete;
  FileByteStream& operator=(const FileByteStream&) = delete;
  ~FileByteStream() override = default;  // the file closes itself, ignoring failures

  // Creates the file, or cuts an existing one to length 0, for reading and writing.
  ulo::ResultCode Create(const ulo::types::wstring_t& path) noexcept;
  // Opens an existing file for reading only.
  ulo::ResultCode Open(const ulo::types::wstring_t& path) noexcept;

  ulo::ResultCode Read(std::uint64_t offset, std::uint32_t byte_count, void* buffer) const noexcept override;
  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t byte_count, const void* data) noexcept override;
  // The recorded size.
  std::uint64_t GetSize() const noexcept override { return size_; }
  ulo::ResultCode SetSize(std::uint64_t size) noexcept override;

  // [offset, offset + byte_count) must lie inside the recorded size.
  ulo::ResultCode ValidateLocation(std::uint64_t offset, std::uint32_t byte_count) const noexcept;
  // A file is open and its current length is the recorded size.
  bool IsValid() const noexcept;

 private:
  ulo::ResultCode OpenFile(const ulo::types::wstring_t& path, std::uint32_t flags, std::uint32_t mode) noexcept;

  // The file pointer moves on const reads; the stream's state is the handle and the size.
  mutable ulo::File file_;
  std::uint64_t size_ = 0;
};

}  // namespace fde::streams
