/*
 * Simulates three Windows shell and path calls against the simulated machine instead of the host.
 * SHGetKnownFolderPath and SearchPathW first acquire the machine, then read folder ids, search
 * directories and file existence from its description tree. ShellExecuteW launches nothing: it
 * checks the target with GetFileAttributesW, turns it into a host or Windows path for display,
 * records a UI event and prints a line to stderr. Each reports failure in its own Windows style:
 * an HResult, zero plus the last error, or an error code.
 */
#include "platform/shell.h"

#include "platform/file.h"
#include "platform/machine.h"
#include "platform/path_resolver.h"
#include "sim/system_state.h"
#include "sim/text.h"
#include "sim/ui_log.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace platform {
namespace {

using sim::Tree;

// The id is compared as text: StringFromGUID2 renders it, and each system.knownFolders entry's id
// is compared without regard to case. The first match's path wins. When nothing matches, only
// FOLDERID_ProgramData has a built-in path, and every other id gives an empty string, which
// callers treat as unknown.
std::string KnownFolder(const Tree& description, const GUID& id) {
  char16_t text[64] = {};
  StringFromGUID2(id, text, 64);
  const std::string wanted = sim::ToUtf8(text);
  if (const Tree* system = sim::Child(description, "system")) {
    if (const Tree* folders = sim::Child(*system, "knownFolders")) {
      for (const auto& [k, f] : *folders) {
        if (sim::EqualsNoCase(sim::GetText(f, "id"), wanted)) return sim::GetText(f, "path");
      }
    }
  }
  if (id == FOLDERID_ProgramData) return "C:\\ProgramData";
  return {};
}

// Entries from system.searchPath are used in tree order. When that list is absent or empty, the
// directories are system32, system and the Windows directory itself, in that order, so with
// C:\Windows the first is C:\Windows\system32.
std::vector<std::string> SearchDirectories(const Tree& description) {
  std::vector<std::string> directories;
  if (const Tree* system = sim::Child(description, "system")) {
    if (const Tree* list = sim::Child(*system, "searchPath")) {
      for (const auto& [k, d] : *list) directories.push_back(d.data());
    }
  }
  if (directories.empty()) {
    const std::string windows = sim::WindowsDirectory(description);
    directories = {windows + "\\system32", windows + "\\system", windows};
  }
  return directories;
}

}  // namespace

// The result is allocated with CoTaskMemAlloc, so the caller releases it with CoTaskMemFree. *path
// is cleared first so that every failure leaves it null. An unknown folder id gives E_INVALIDARG,
// not a not-found code.
HResult SHGetKnownFolderPath(const GUID& folder_id, std::uint32_t, const void*, char16_t** path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  auto machine = sim::AcquireMachine();
  if (!machine) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  const std::u16string folder = sim::ToUtf16(KnownFolder(machine->Tree(), folder_id));
  if (folder.empty()) return E_INVALIDARG;
  auto* buffer = static_cast<char16_t*>(CoTaskMemAlloc((folder.size() + 1) * sizeof(char16_t)));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  std::copy(folder.begin(), folder.end(), buffer);
  buffer[folder.size()] = 0;
  *path = buffer;
  return S_OK;
}

std::uint32_t SearchPathW(const char16_t* path, const char16_t* file_name, const char16_t* extension,
                          std::uint32_t buffer_length, char16_t* buffer, char16_t** file_part) {
  if (file_name == nullptr || *file_name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return 0;
  }
  std::string name = sim::ToUtf8(sim::FromPointer(file_name));
  // The extension is added only when the name has no dot anywhere, directory parts included, so
  // "setup" with ".exe" becomes "setup.exe" while "a.b" stays as it is.
  if (extension != nullptr && name.find('.') == std::string::npos) {
    name += sim::ToUtf8(sim::FromPointer(extension));
  }
  std::vector<std::string> candidates;
  // A name with a backslash or a colon is tried only as given, and no directory list is consulted.
  if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) {
    candidates.push_back(name);
  } else {
    std::vector<std::string> directories;
    if (path != nullptr) {
      std::string list = sim::ToUtf8(sim::FromPointer(path));
      std::size_t start = 0;
      // Splits the caller's semicolon list and skips empty entries; the <= lets a last segment
      // with no trailing semicolon be taken. For "a;;b" the directories are a and b.
      while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) directories.push_back(list.substr(start, end - start));
        start = end + 1;
      }
    } else {
      directories = SearchDirectories(machine->Tree());
    }
    // Trailing backslashes are stripped so that "C:\dir\" and "C:\dir" both put exactly one
    // separator before the name.
    for (std::string directory : directories) {
      while (!directory.empty() && directory.back() == '\\') directory.pop_back();
      candidates.push_back(directory + "\\" + name);
    }
  }
  for (const std::string& candidate : candidates) {
    if (!sim::MachineFileExists(machine->Tree(), candidate)) continue;
    const std::u16string found = sim::ToUtf16(candidate);
    // If the buffer is missing or too small, nothing is written and the size needed, counting the
    // terminator, is returned. Success returns the length without it. For a 10-character path,
    // buffer_length 10 gets 11 back and buffer_length 11 gets 10.
    if (buffer == nullptr || buffer_length <= found.size()) {
      return static_cast<std::uint32_t>(found.size() + 1);
    }
    std::copy(found.begin(), found.end(), buffer);
    buffer[found.size()] = 0;
    // file_part points just past the last backslash. For a path with no backslash, npos + 1 wraps
    // to 0, so it points at the start of buffer.
    if (file_part != nullptr) *file_part = buffer + found.rfind(u'\\') + 1;
    return static_cast<std::uint32_t>(found.size());
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

// The verb defaults to open when operation is null. The window handle and directory arguments are
// ignored, and nothing is started.
std::intptr_t ShellExecuteW(const void*, const char16_t* operation, const char16_t* file,
                            const char16_t* parameters, const char16_t*, int show) {
  const std::string verb = operation == nullptr ? "open" : sim::ToUtf8(sim::FromPointer(operation));
  const std::u16string target = sim::FromPointer(file);
  // The file is found as the file calls find it: relative to the seam's current directory.
  bool exists = !target.empty() && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  std::string shown = sim::ToUtf8(target);
  ParsedPath parsed;
  // A path without a root is shown as the host root joined with its elements by forward slashes,
  // so root "/sim" and elements a, b give "/sim/a/b". A rooted path is reformatted as a Windows
  // path. A target that fails to parse counts as missing even if GetFileAttributesW found it.
  if (!target.empty() && ParseWindowsPath(target, parsed) == ERROR_SUCCESS) {
    if (parsed.root.empty()) {
      std::string host = GetHostRoot();
      for (const auto& element : parsed.elements) {
        if (host.empty() || host.back() != '/') host += '/';
        host += sim::ToUtf8(element);
      }
      shown = host;
    } else {
      shown = sim::ToUtf8(FormatWindowsPath(parsed));
    }
  } else {
    exists = false;
  }
  // The event is recorded whether or not the target exists, so failed attempts also reach the UI
  // log; the result field gets one of two fixed texts depending on existence.
  sim::RecordUiEvent("ShellExecute", {{"verb", verb},
                                      {"file", sim::ToUtf8(target)},
                                      {"path", shown},
                                      {"parameters", sim::ToUtf8(sim::FromPointer(parameters))},
                                      {"show", std::to_string(show)},
                                      {"result", exists ? "42" : "2"}});
  if (!exists) return SE_ERR_FNF;
  std::cerr << "[simulated machine] " << verb << ": " << shown << "\n";
  return 42;
}

}  // namespace platform
