#pragma once
// The one place where a Windows path becomes a place behind the seam.
//
// Forms understood:
//   relative paths ("a\b", ".\a", "..\a")    joined to the current directory
//   "\a\b"                                   the host root namespace: <host root>/a/b
//   "X:\a", "X:a"                            drive X, if a namespace is installed for "X:"
//   "\\?\X:\a", "\\?\\a"                     the same, long-path prefix removed
//   "\\.\NAME\..."                           device NAME (root "\\.\NAME")
//   "\\?\Volume{GUID}\..."                   volume (root "\\?\Volume{GUID}")
//   "\\server\share\...", "\\?\UNC\s\sh\..." UNC (root "\\server\share")
// Both '\' and '/' separate elements. "." is dropped and ".." removes the element before
// it; a ".." that would climb above the root is refused with ERROR_PATH_NOT_FOUND, so no
// path ever leaves its namespace (the host root in particular).
//
// The host root defaults to "/": the host's own tree is reachable as "\usr\lib\..." and
// the program's folder as "\<its host path>". Tests point it at a temporary folder.
// Only the host root namespace ("" root) is built in; a simulated machine installs its
// drives, devices and volumes with RegisterNamespace.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_namespace.h"

namespace platform {

inline constexpr std::uint32_t MAX_PATH = 260;

struct ParsedPath {
  // "" for the host root, "C:" for a drive, "\\.\PhysicalDrive0" for a device,
  // "\\?\Volume{...}" for a volume, "\\server\share" for UNC.
  std::u16string root;
  PathElements elements;
  bool long_path_prefix = false;  // written with "\\?\"
};

// Parses `path` (relative forms against the current directory) and folds "." and "..".
// Fails with ERROR_PATH_NOT_FOUND (empty path, escape above the root), ERROR_INVALID_NAME
// (characters Windows does not allow in names, ':' inside an element, unpaired
// surrogates) or ERROR_FILENAME_EXCED_RANGE.
Win32Error ParseWindowsPath(std::u16string_view path, ParsedPath& parsed);

// The Windows text of a parsed path: "\a\b", "C:\a", "\\.\PhysicalDrive0" ...
std::u16string FormatWindowsPath(const ParsedPath& parsed);

// The namespace that owns a root. Unknown roots fail: a drive with ERROR_PATH_NOT_FOUND, a
// device with ERROR_FILE_NOT_FOUND, a UNC share with ERROR_BAD_NETPATH.
Win32Error ResolveNamespace(const ParsedPath& parsed, std::shared_ptr<FileNamespace>& owner);

// Parse and resolve in one step; what the file calls use.
struct ResolvedPath {
  ParsedPath parsed;
  std::shared_ptr<FileNamespace> owner;
};
Win32Error ResolvePath(std::u16string_view path, ResolvedPath& resolved);

// Installs (or, with null, removes) the namespace for a root such as "C:",
// "\\.\PhysicalDrive0", "\\.\C:" or "\\?\Volume{...}" (compared without case). The host
// root "" can be replaced too, for instance by a test double.
void RegisterNamespace(std::u16string_view root, std::shared_ptr<FileNamespace> owner);

// The host folder behind "\". Must be an existing absolute host path; it is made
// canonical. Returns false (nothing changed) otherwise. Resets the current directory to
// "\".
bool SetHostRoot(const std::string& host_path);
std::string GetHostRoot();

// The Windows path of a host path below the host root ("\a\b"), or nothing when the host
// path lies outside it.
std::optional<std::u16string> HostPathToWindowsPath(const std::string& host_path);

// The current directory, process-wide. Set checks that the directory exists.
// Buffer protocol as on Windows: the length without terminator when it fits, else the
// size needed including the terminator; 0 on failure.
std::uint32_t GetCurrentDirectoryW(std::uint32_t buffer_length, char16_t* buffer);
bool SetCurrentDirectoryW(const char16_t* path);

// Absolute form of `file_name` without touching the disk; same buffer protocol.
// `file_part` (optional) receives the start of the last element inside `buffer`.
std::uint32_t GetFullPathNameW(const char16_t* file_name, std::uint32_t buffer_length,
                               char16_t* buffer, char16_t** file_part);

}  // namespace platform
