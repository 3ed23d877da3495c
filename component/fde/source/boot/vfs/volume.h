#pragma once
// A file system as the pre-boot image composer sees it: paths, files as byte streams,
// directory enumeration, creation and deletion of whole trees.
//
// A path is a NUL-terminated UTF-16 string of 8.3 names (see path_rules.h). Every
// operation returns a result code; an enumeration handle and every opened file stream must
// be released before the volume is closed or destroyed, as they refer to its state without
// holding it.

#include <cstdint>
#include <memory>

#include "boot/vfs/object_info.h"
#include "component/ulo/result/result_code.h"
#include "platform/fatfs/fat_kit.h"
#include "streams/byte_stream.h"

namespace fde::boot::vfs {

// The kit's directory object of an enumeration, owned by the caller from EnumerateDirectory
// to CloseDirectory.
using EnumerationHandle = platform::fatfs::DIR*;

// OpenFile's mode for reading and writing; any other value opens read-only.
inline constexpr std::uint32_t kOpenReadWrite = 1;

class IVolume {
 public:
  // `valid`: every component of the path exists (the root always does).
  virtual ulo::ResultCode IsValidPath(const char16_t* path, bool& valid) noexcept = 0;
  virtual ulo::ResultCode GetObjectInfo(const char16_t* path, ObjectInfo& info) noexcept = 0;
  // An existing file; `stream` is replaced only on success.
  virtual ulo::ResultCode OpenFile(const char16_t* path, std::uint32_t mode,
                                   std::shared_ptr<streams::IByteStream>& stream) noexcept = 0;
  virtual ulo::ResultCode OpenFileReadOnly(const char16_t* path, std::shared_ptr<streams::IByteStream>& stream) noexcept = 0;
  virtual ulo::ResultCode EnumerateDirectory(const char16_t* path, EnumerationHandle& handle) noexcept = 0;
  // The next entry ("." and ".." included); 0x8000004C once the directory is exhausted.
  virtual ulo::ResultCode NextObject(EnumerationHandle* handle, ObjectInfo& info) noexcept = 0;
  // Releases the enumeration and sets the handle to null; nothing for a null handle.
  virtual void CloseDirectory(EnumerationHandle* handle) noexcept = 0;
  // Creates every missing directory of the path.
  virtual ulo::ResultCode CreateDirectoryNode(const char16_t* path) noexcept = 0;
  // A new file of `size` bytes (content not cleared); 0x8000004D when it exists.
  virtual ulo::ResultCode CreateFileNode(const char16_t* path, std::uint32_t size) noexcept = 0;
  // A file, or a directory with everything below it.
  virtual ulo::ResultCode DeleteNode(const char16_t* path) noexcept = 0;
  virtual ~IVolume() = default;
};

}  // namespace fde::boot::vfs
