/*
 * Presents one file through the byte stream interface, keeping the open handle and the length
 * recorded when the file was opened. Each read, write and resize first calls IsValid, which
 * compares the file's current length with the recorded one. ValidateLocation then bounds the
 * access by the recorded length, so writes stay inside the file. Only SetSize changes the recorded
 * length.
 */
#include "streams/file_byte_stream.h"

#include "component/ulo/util/trace/operation.h"
#include "platform/file.h"
#include "streams/nt_status.h"

namespace fde::streams {

ulo::ResultCode FileByteStream::OpenFile(const ulo::types::wstring_t& path, std::uint32_t flags,
                                         std::uint32_t mode) noexcept {
  const ulo::trace::Function fn(mode == ulo::File::kCreateAlways ? "fde::streams::FileByteStream::Create"
                                                                 : "fde::streams::FileByteStream::Open");
  // Reopening drops the previous file, and size_ is cleared before Create so a failed open never
  // keeps the old length.
  if (file_.IsOpen()) file_.CloseNoThrow();
  size_ = 0;
  ULO_RETURN_IF_FAILED(fn, file_.Create(path.c_str(), flags, mode)) << "ulo::File::Create() failed";
  std::uint64_t size = 0;
  ULO_RETURN_IF_FAILED(fn, file_.GetSize(&size)) << "failed to get file size";
  size_ = size;
  return 0;
}

ulo::ResultCode FileByteStream::Create(const ulo::types::wstring_t& path) noexcept {
  return OpenFile(path, ulo::File::kRead | ulo::File::kWrite, ulo::File::kCreateAlways);
}

ulo::ResultCode FileByteStream::Open(const ulo::types::wstring_t& path) noexcept {
  return OpenFile(path, ulo::File::kRead, ulo::File::kOpenExisting);
}

ulo::ResultCode FileByteStream::Read(std::uint64_t offset, std::uint32_t byte_count, void* buffer) const noexcept {
  const ulo::trace::Function fn("fde::streams::FileByteStream::Read");
  // This returns without a trace entry when no file is open or its length was changed outside the
  // stream.
  if (!IsValid()) return ulo::result::kNotInitialized;
  if (buffer == nullptr) return fn.Fail(ulo::result::kInvalidArgument) << "validation failed";
  ULO_RETURN_IF_FAILED(fn, ValidateLocation(offset, byte_count)) << "validation failed";
  ULO_RETURN_IF_FAILED(fn, file_.Seek(static_cast<std::int64_t>(offset), platform::FILE_BEGIN))
      << "ulo::File::Seek() failed";
  std::uint32_t moved = 0;
  ULO_RETURN_IF_FAILED(fn, file_.Read(buffer, byte_count, &moved)) << "ulo::File::Read() failed";
  // A short read counts as a failure, so callers get all byte_count bytes or an error.
  return moved < byte_count ? ulo::result::kUnspecifiedError : 0;
}

ulo::ResultCode FileByteStream::Write(std::uint64_t offset, std::uint32_t byte_count, const void* data) noexcept {
  const ulo::trace::Function fn("fde::streams::FileByteStream::Write");
  if (!IsValid()) return ulo::result::kNotInitialized;
  if (data == nullptr) return fn.Fail(ulo::result::kInvalidArgument) << "validation failed";
  ULO_RETURN_IF_FAILED(fn, ValidateLocation(offset, byte_count)) << "validation failed";
  ULO_RETURN_IF_FAILED(fn, file_.Seek(static_cast<std::int64_t>(offset), platform::FILE_BEGIN))
      << "ulo::File::Seek() failed";
  std::uint32_t moved = 0;
  ULO_RETURN_IF_FAILED(fn, file_.Write(data, byte_count, &moved)) << "ulo::File::Write() failed";
  // The location check keeps the write within the recorded size, so the file never grows here; a
  // short write counts as a failure.
  return moved < byte_count ? ulo::result::kUnspecifiedError : 0;
}

ulo::ResultCode FileByteStream::SetSize(std::uint64_t size) noexcept {
  const ulo::trace::Function fn("fde::streams::FileByteStream::SetSize");
  if (!IsValid()) return ulo::result::kNotInitialized;
  ULO_RETURN_IF_FAILED(fn, NtSetEndOfFile(file_, size)) << "ulo::File::SetSize() failed";
  // The size is recorded only after the resize succeeded; from then on IsValid compares the file
  // against the new length.
  size_ = size;
  return 0;
}

ulo::ResultCode FileByteStream::ValidateLocation(std::uint64_t offset, std::uint32_t byte_count) const noexcept {
  const ulo::trace::Function fn("fde::streams::FileByteStream::ValidateLocation");
  // With size_ 100, offset 100 and count 0 pass, offset 90 and count 10 pass, and offset 90 and
  // count 11 fail because 11 > 100 - 90.
  ULO_FAIL_IF(fn, offset > size_, ulo::result::kInvalidArgument)
      << "offset is too big: " << offset << " bytes, file size: " << size_ << " bytes";
  // offset <= size_ here, so the subtraction cannot wrap.
  ULO_FAIL_IF(fn, byte_count > size_ - offset, ulo::result::kInvalidArgument)
      << "offset(" << offset << " bytes) + bytes(" << byte_count << ") too big, file size: " << size_ << " bytes";
  return 0;
}

bool FileByteStream::IsValid() const noexcept {
  const ulo::trace::Function fn("fde::streams::FileByteStream::IsValid");
  if (!file_.IsOpen()) return false;
  std::uint64_t current = 0;
  // The file is asked for its length on every call, so each stream operation costs one size query.
  if (const ulo::ResultCode rc = file_.GetSize(&current); ulo::Failed(rc)) {
    fn.ResultNote(rc) << "failed to get file size";
    return false;
  }
  // A length that differs from the recorded one means the file was resized by something other than
  // SetSize.
  if (current != size_) {
    fn.Note(ulo::trace_level::kError) << "file modification detected";
    return false;
  }
  return true;
}

}  // namespace fde::streams
