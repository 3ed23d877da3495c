/*
 * Decides from a host file's attributes whether it may go into a pre-boot volume, and copies it
 * there through one 4096-byte buffer. The copy opens the source, refuses sizes beyond 32 bits,
 * creates or resizes the destination node, then streams chunk by chunk. Any failing call returns
 * its code at once.
 */
#include "boot/settings/host_file_to_volume.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "component/ulo/io/file.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"

namespace fde::boot {
namespace {

constexpr std::uint32_t kChunkBytes = 4096;
// Hidden, system, directory, offline.
constexpr std::uint32_t kUnacceptableAttributes = 0x1016;

}  // namespace

ulo::ResultCode CheckIsFileAcceptableForPba(const ulo::types::wstring_t& hostPath) noexcept {
  const ulo::trace::Function fn("fde::boot::CheckIsFileAcceptableForPba");
  const std::uint32_t attributes = platform::GetFileAttributesW(hostPath.c_str());
  // Only the failure value of the attribute read becomes an error; any readable file is then
  // judged by its bits alone.
  if (attributes == platform::INVALID_FILE_ATTRIBUTES) {
    const platform::Win32Error error = platform::GetLastError();
    fn.Note() << "GetFileAttributesW(" << hostPath << ") returned INVALID_FILE_ATTRIBUTES. Error code: " << error;
    return ulo::ResultFromWin32Error(error);
  }
  fn.Note() << "GetFileAttributesW returned: " << ulo::trace::Code(attributes);
  // Any one of the refused bits is enough to reject the file; a plain file with none of them gives
  // 0.
  return (attributes & kUnacceptableAttributes) != 0 ? ulo::result::kInvalidType : ulo::ResultCode{0};
}

ulo::ResultCode CopyHostFileToPbeVolume(const ulo::types::wstring_t& hostPath, const char16_t* volumePath,
                                        vfs::IVolume& volume) noexcept {
  ulo::File source;
  if (const ulo::ResultCode rc = source.Create(hostPath.c_str(), ulo::File::kRead | ulo::File::kShareRead,
                                               ulo::File::kOpenExisting);
      ulo::Failed(rc)) {
    return rc;
  }
  std::uint64_t size64 = 0;
  if (const ulo::ResultCode rc = source.GetSize(&size64); ulo::Failed(rc)) return rc;
  // A 32-bit count would copy only the low part of such a file and call it done.
  if (size64 > 0xFFFFFFFFull) return ulo::result::kFileIsTooBig;
  const auto size = static_cast<std::uint32_t>(size64);

  bool exists = false;
  if (const ulo::ResultCode rc = volume.IsValidPath(volumePath, exists); ulo::Failed(rc)) return rc;
  // A new node is created at its final size, so only a file that already exists needs its size set
  // after opening.
  if (!exists) {
    if (const ulo::ResultCode rc = volume.CreateFileNode(volumePath, size); ulo::Failed(rc)) return rc;
  }
  std::shared_ptr<streams::IByteStream> destination;
  if (const ulo::ResultCode rc = volume.OpenFile(volumePath, vfs::kOpenReadWrite, destination); ulo::Failed(rc)) {
    return rc;
  }
  if (exists) {
    if (const ulo::ResultCode rc = destination->SetSize(size); ulo::Failed(rc)) return rc;
  }

  std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kChunkBytes]());
  if (!chunk) return ulo::result::kOutOfMemory;
  std::uint64_t offset = 0;
  // For 10000 bytes the loop writes 4096 at offset 0, 4096 at 4096 and 1808 at 8192; an empty file
  // skips the loop and leaves a zero-size destination.
  for (std::uint32_t remaining = size; remaining > 0;) {
    const std::uint32_t count = std::min(kChunkBytes, remaining);
    std::uint32_t read = 0;
    if (const ulo::ResultCode rc = source.Read(chunk.get(), count, &read); ulo::Failed(rc)) return rc;
    if (read != count) return ulo::result::kInvalidSize;  // the file shrank under us
    if (const ulo::ResultCode rc = destination->Write(offset, count, chunk.get()); ulo::Failed(rc)) return rc;
    offset += count;
    remaining -= count;
  }
  // The stream reference is dropped before the source is closed, and the close result is what the
  // caller gets.
  destination.reset();
  return source.Close();
}

}  // namespace fde::boot
