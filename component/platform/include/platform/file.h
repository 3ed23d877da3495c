#pragma once
// Files and directories: CreateFileW and the calls on its handle, attributes, deletion,
// moves and directories. Paths are Windows paths (see path_resolver.h); failures set the
// last error as the Windows calls do. Sharing is enforced across handles of this process:
// an open that conflicts with the access or share mode of an existing open of the same
// file fails with ERROR_SHARING_VIOLATION.

#include <cstdint>
#include <string_view>

#include "platform/access_rights.h"
#include "platform/file_namespace.h"
#include "platform/handle.h"

namespace platform {

// Access rights.
inline constexpr std::uint32_t FILE_READ_DATA = 0x0001;
inline constexpr std::uint32_t FILE_LIST_DIRECTORY = 0x0001;
inline constexpr std::uint32_t FILE_WRITE_DATA = 0x0002;
inline constexpr std::uint32_t FILE_APPEND_DATA = 0x0004;
inline constexpr std::uint32_t FILE_READ_EA = 0x0008;
inline constexpr std::uint32_t FILE_WRITE_EA = 0x0010;
inline constexpr std::uint32_t FILE_EXECUTE = 0x0020;
inline constexpr std::uint32_t FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr std::uint32_t FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr std::uint32_t GENERIC_ALL = 0x10000000;
inline constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;

// Share modes.
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr std::uint32_t FILE_SHARE_DELETE = 0x4;

// Dispositions.
inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;

// Attributes and flags.
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DEVICE = 0x00000040;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr std::uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr std::uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr std::uint32_t FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr std::uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr std::uint32_t FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr std::uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr std::uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr std::uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr std::uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

// SetFilePointerEx origins.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

// MoveFileExW flags.
inline constexpr std::uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr std::uint32_t MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr std::uint32_t MOVEFILE_WRITE_THROUGH = 0x8;

// Security attributes are accepted and ignored: the seam has no access control lists.
struct SECURITY_ATTRIBUTES {
  std::uint32_t nLength = sizeof(SECURITY_ATTRIBUTES);
  void* lpSecurityDescriptor = nullptr;
  bool bInheritHandle = false;
};

// Overlapped I/O is not offered; FILE_FLAG_OVERLAPPED is refused with
// ERROR_INVALID_PARAMETER. Template files are not supported either.
HANDLE CreateFileW(const char16_t* file_name, std::uint32_t desired_access,
                   std::uint32_t share_mode, const SECURITY_ATTRIBUTES* security_attributes,
                   std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                   HANDLE template_file);

bool ReadFile(HANDLE file, void* buffer, std::uint32_t bytes_to_read, std::uint32_t* bytes_read,
              void* overlapped);
bool WriteFile(HANDLE file, const void* buffer, std::uint32_t bytes_to_write,
               std::uint32_t* bytes_written, void* overlapped);
bool SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* new_position,
                      std::uint32_t move_method);
bool SetEndOfFile(HANDLE file);
bool FlushFileBuffers(HANDLE file);
bool GetFileSizeEx(HANDLE file, std::int64_t* size);

std::uint32_t GetFileAttributesW(const char16_t* file_name);
bool SetFileAttributesW(const char16_t* file_name, std::uint32_t attributes);
bool DeleteFileW(const char16_t* file_name);
bool MoveFileExW(const char16_t* existing_name, const char16_t* new_name, std::uint32_t flags);
bool CreateDirectoryW(const char16_t* path, const SECURITY_ATTRIBUTES* security_attributes);

// Renaming through a handle. The record keeps the Windows field order with native
// pointer-sized slots; its size is offsetof(FILE_RENAME_INFO, FileName) plus the name's
// bytes (a terminator may follow). The handle needs DELETE access; a bare name renames
// within the file's folder, a path moves it within the same namespace. An existing
// target fails with ERROR_ALREADY_EXISTS unless ReplaceIfExists is set.
enum FILE_INFO_BY_HANDLE_CLASS : std::uint32_t { FileRenameInfo = 3 };
struct FILE_RENAME_INFO {
  std::uint32_t ReplaceIfExists;
  HANDLE RootDirectory;  // must be null
  std::uint32_t FileNameLength;  // bytes, without terminator
  char16_t FileName[1];
};
bool SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS information_class,
                                const void* information, std::uint32_t size);
bool RemoveDirectoryW(const char16_t* path);

}  // namespace platform
