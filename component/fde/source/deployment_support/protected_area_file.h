#pragma once
// The open file that reserves one protected area on the volume: hidden, system, unbuffered
// and written through, fully allocated and zero-filled when made. It deletes the file it
// made when released, unless the owner has given the file up (CloseAndKeep).

#include <cstdint>

#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"
#include "deployment_support/path_components.h"

namespace fde::deployment_support {

class ProtectedAreaFile {
 public:
  // GENERIC_READ | GENERIC_WRITE, no sharing, and
  // FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN.
  static constexpr std::uint32_t kAccess = 0xC0000000u;
  static constexpr std::uint32_t kShare = 0;
  static constexpr std::uint32_t kFlagsAndAttributes = 0xA0000006u;
  static constexpr std::uint64_t kMinimumSize = 0x10000;

  ProtectedAreaFile() noexcept = default;
  ~ProtectedAreaFile() { Release(); }
  ProtectedAreaFile(const ProtectedAreaFile&) = delete;
  ProtectedAreaFile& operator=(const ProtectedAreaFile&) = delete;

  // Makes the file (at least kMinimumSize bytes) and adopts it; a file that could not be
  // made whole is deleted again.
  ulo::ResultCode Create(const PathComponents& path, std::uint64_t requestedSize);
  // A new zero-filled file of this file's size, under a random name beside it, in `target`.
  ulo::ResultCode Clone(ProtectedAreaFile& target);
  ulo::ResultCode RenameToShadow();
  ulo::ResultCode RenameToDefault();
  ulo::ResultCode GetAllocatedSize(std::uint64_t& size);
  String GetPath() const { return path_.ToString(); }
  const PathComponents& GetPathComponents() const noexcept { return path_; }
  // Closes the handle and deletes the file if this object made it. A file that cannot be
  // deleted stays this object's (deleteOnRelease), and the failure is returned; a later
  // release tries again.
  ulo::ResultCode Release() noexcept;
  // Closes the handle; the file stays this object's, to be deleted at its release.
  void Close() noexcept;
  // Closes the handle and leaves the file on the volume for good; a failure to close is
  // ignored.
  void CloseAndKeep() noexcept;

  const ulo::File& file() const noexcept { return file_; }
  bool IsOpen() const noexcept { return file_.IsOpen(); }
  bool deleteOnRelease() const noexcept { return deleteOnRelease_; }

  void swap(ProtectedAreaFile& other) noexcept;

  static ulo::ResultCode SetValidSize(ulo::File& file, std::uint64_t size);
  static ulo::ResultCode ZeroOut(ulo::File& file);
  // The size of the pieces ZeroOut writes a file of `size` bytes in.
  static std::uint64_t ZeroChunkSize(std::uint64_t size) noexcept;

 private:
  // A failed move reopens the file under its old name; a failed reopen after a move leaves it
  // closed under the new one. `path_` names the file wherever the failure leaves it.
  ulo::ResultCode Rename(const PathComponents& newPath);

  ulo::File file_;
  PathComponents path_;
  bool deleteOnRelease_ = false;
};

}  // namespace fde::deployment_support
