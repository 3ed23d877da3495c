/*
 * Reads a pre-boot binary file into an aligned buffer, zero-filling whatever the file does not
 * cover, and copies such a buffer onto a sector stream. ReadBinary does all the file work.
 * ReadBinaryFromDirectory builds the path and turns an allocation exception into kOutOfMemory, and
 * GetMbrTemplate and CopyBinaryToStream both reach ReadBinary through it. CopyBinaryToStream sizes
 * its buffer to the whole stream, so the binary lands at sector 0 and zeros fill the rest.
 */
#include "boot/image/binary_files.h"

#include <cstring>

#include "boot/image/sector_io/write_buffer_to_sector_stream.h"
#include "component/ulo/io/file.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

ulo::ResultCode ReadBinary(const ulo::types::wstring_t& path, streams::IAlignedBuffer& buffer) noexcept {
  ulo::trace::Operation op("fde::boot::ReadBinary");
  ulo::File file;
  ULO_RETURN_IF_FAILED(op, file.Create(path.c_str(), ulo::File::kRead | ulo::File::kShareRead, ulo::File::kOpenExisting))
      << "ulo::File.Create failed";
  std::uint64_t size = 0;
  ULO_RETURN_IF_FAILED(op, file.GetSize(&size)) << "ulo::File.GetSize failed";
  // The size check runs before any read, so a file that is too large leaves the buffer untouched
  // and CopyBinaryToStream writes nothing.
  ULO_FAIL_IF(op, buffer.size() < size, ulo::result::kBufferTooSmall)
      << "Buffer for binary is too small: " << buffer.size() << ", expected: " << size;
  const auto length = static_cast<std::uint32_t>(size);
  std::uint32_t done = 0;
  // An empty file skips the read, and the memset below then zeroes the whole buffer.
  if (length > 0) {
    ULO_RETURN_IF_FAILED(op, file.Read(buffer.data(), length, &done)) << "ulo::File.Read failed";
    // A short read fails here instead of leaving the tail of the file's range stale.
    ULO_FAIL_IF(op, done != length, ulo::result::kInvalidSize) << "ulo::File.Read failed";
  }
  // For example, a 300-byte file in a 512-byte buffer clears bytes 300 to 511.
  std::memset(buffer.data() + length, 0, buffer.size() - length);
  return op.Return(0);
}

ulo::ResultCode ReadBinaryFromDirectory(const ulo::types::wstring_t& directory, const char16_t* fileName,
                                        streams::IAlignedBuffer& buffer) noexcept {
  // Building the path allocates and may throw, which this noexcept function must not let escape.
  try {
    return ReadBinary(directory + u"\\" + fileName, buffer);
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
}

ulo::ResultCode GetMbrTemplate(const ulo::types::wstring_t& componentsPath, streams::IAlignedBuffer& buffer) noexcept {
  ulo::trace::Operation op("fde::boot::GetMbrTemplate");
  try {
    ULO_RETURN_IF_FAILED(op, ReadBinaryFromDirectory(componentsPath + u"\\bios\\", u"mbr.bin", buffer))
        << "Failed to read MBR template";
  } catch (...) {
    return op.Fail(ulo::result::kOutOfMemory) << "Out of memory";
  }
  return op.Return(0);
}

ulo::ResultCode CopyBinaryToStream(const ulo::types::wstring_t& directory, const char16_t* fileName,
                                   streams::ISectorStream& stream) noexcept {
  ulo::trace::Operation op("fde::boot::CopyBinaryToStream");
  streams::AlignedBuffer buffer;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(stream, buffer, stream.GetStreamSize()))
      << "Failed to allocate buffer";
  ULO_RETURN_IF_FAILED(op, ReadBinaryFromDirectory(directory, fileName, buffer)) << "Failed to read binary";
  // The write starts at sector 0 and covers the whole buffer, file bytes and zero padding alike.
  ULO_RETURN_IF_FAILED(op, streams::WriteBufferToSectorStream(stream, buffer, 0)) << "Failed to write binary";
  return op.Return(0);
}

}  // namespace fde::boot
