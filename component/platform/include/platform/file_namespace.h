#pragma once
// What stands behind a resolved path. The seam's file calls (file.h, find.h) parse and
// resolve a Windows path once (path_resolver.h) and then talk to the namespace that owns
// the path's root: the host folder below the configured root, or whatever a simulated
// machine installs for its drive letters, devices and volume GUID paths.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"

namespace platform {

// One entry of a directory listing, as FindFirstFileW reports it.
struct DirectoryEntry {
  std::u16string name;
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  FILETIME creation_time;
  FILETIME last_access_time;
  FILETIME last_write_time;
};

// The parameters of CreateFileW after the seam has checked and normalised them: generic
// rights are already mapped to the specific ones (FILE_READ_DATA, FILE_WRITE_DATA, ...),
// and DELETE is added when FILE_FLAG_DELETE_ON_CLOSE asks for it.
struct OpenParameters {
  std::uint32_t access = 0;
  std::uint32_t share = 0;
  std::uint32_t disposition = 0;
  std::uint32_t flags_and_attributes = 0;
};

// An open file (or directory, or device) of a namespace. Positions belong to the handle;
// the object reads and writes at given offsets.
class FileObject {
 public:
  virtual ~FileObject() = default;
  virtual Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size,
                            std::uint32_t& done) = 0;
  virtual Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size,
                             std::uint32_t& done) = 0;
  virtual Win32Error GetSize(std::uint64_t& size) = 0;
  virtual Win32Error SetSize(std::uint64_t size) = 0;
  virtual Win32Error Flush() = 0;
  // The last handle is gone: release sharing, run delete-on-close.
  virtual void Close() noexcept = 0;
};

// A path below a namespace's root: its elements, "." and ".." already resolved.
using PathElements = std::vector<std::u16string>;

class FileNamespace {
 public:
  virtual ~FileNamespace() = default;

  // `created` tells whether the call made a new file (CREATE_ALWAYS and OPEN_ALWAYS report
  // ERROR_ALREADY_EXISTS when it did not).
  virtual Win32Error Open(const PathElements& path, const OpenParameters& parameters,
                          std::shared_ptr<FileObject>& file, bool& created) = 0;
  virtual Win32Error GetAttributes(const PathElements& path, std::uint32_t& attributes) = 0;
  virtual Win32Error SetAttributes(const PathElements& path, std::uint32_t attributes) = 0;
  virtual Win32Error DeleteFile(const PathElements& path) = 0;
  // Both paths are in this namespace; MOVEFILE_* flags as MoveFileExW takes them.
  virtual Win32Error Move(const PathElements& from, const PathElements& to,
                          std::uint32_t flags) = 0;
  virtual Win32Error CreateDirectory(const PathElements& path) = 0;
  virtual Win32Error RemoveDirectory(const PathElements& path) = 0;
  // Every entry of a directory, "." and ".." first where the directory has them (a root
  // directory does not, as on Windows).
  virtual Win32Error ListDirectory(const PathElements& path,
                                   std::vector<DirectoryEntry>& entries) = 0;
  // Gives the file behind an open `file` of this namespace a new name in it (the rename
  // through a handle). The handle's DELETE access has been checked by the caller.
  virtual Win32Error RenameOpenFile(FileObject& /*file*/, const PathElements& /*to*/,
                                    bool /*replace_if_exists*/) {
    return ERROR_NOT_SUPPORTED;
  }
};

}  // namespace platform

namespace platform {

// Whether a new open (access, share) conflicts with an existing one, as Windows decides:
// only read/execute, write/append and delete access take part, and each side must allow
// what the other asks for. Access rights are the specific ones (OpenParameters::access).
bool SharingConflicts(std::uint32_t existing_access, std::uint32_t existing_share,
                      std::uint32_t new_access, std::uint32_t new_share) noexcept;

}  // namespace platform
