/*
 * Finds the folders the program works in. ExecutableFolderOf takes the executable's folder from
 * its full path, and that folder is then made the current directory. ProgramData is read through
 * the shell's known-folder call into a buffer that TaskMemory frees. Failures come back as result
 * codes with a trace note, and exceptions from string work are caught.
 */
#include "compat_probe/source/program_dirs.h"

#include "component/ulo/util/trace/exception_result.h"
#include "compat_probe/source/executable_path.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/com.h"
#include "platform/error.h"
#include "platform/path_resolver.h"
#include "platform/shell.h"

namespace {

// Both backslash and forward slash count as separators.
bool IsSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

// Frees the buffer SHGetKnownFolderPath hands out, on every path.
class TaskMemory {
 public:
  TaskMemory() = default;
  TaskMemory(const TaskMemory&) = delete;
  TaskMemory& operator=(const TaskMemory&) = delete;
  // CoTaskMemFree accepts null, so an object whose out() was never filled frees nothing.
  ~TaskMemory() { platform::CoTaskMemFree(text_); }
  char16_t** out() noexcept { return &text_; }
  const char16_t* get() const noexcept { return text_; }

 private:
  char16_t* text_ = nullptr;
};

}  // namespace

// Scans back to the last separator and keeps the text up to and including it. If there is none,
// only a drive prefix is kept; otherwise the result is empty. Examples: "E:\tools\prog.exe" keeps
// "E:\tools\" and then drops the separator to give "E:\tools"; "C:prog.exe" gives "C:"; "prog.exe"
// gives "".
ulo::types::wstring_t ExecutableFolderOf(const ulo::types::wstring_t& path) {
  ulo::types::wstring_t folder;
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  if (end > 0) {
    folder.assign(path.data(), end);
  } else if (path.size() >= 2 && path[1] == u':') {
    folder.assign(path.data(), 2);
  }
  // "E:\tools\" loses its separator; "E:\" and "\" keep theirs, being roots.
  const std::size_t size = folder.size();
  if (size > 1 && IsSeparator(folder[size - 1]) && folder[size - 2] != u':') folder.resize(size - 1, u'\0');
  return folder;
}

ulo::ResultCode GetExecutableFileDir(ulo::types::wstring_t& folder) {
  ulo::trace::Operation op("GetExecutableFileDir");
  try {
    ulo::types::wstring_t path;
    ULO_RETURN_IF_FAILED(op, GetExecutableFilePath(path)) << "GetExecutableFilePath failed.";
    folder = ExecutableFolderOf(path);
  } catch (...) {
    return op.Fail(ulo::trace::ResultFromExceptionInFlight(op)) << "GetExecutableFilePath failed.";
  }
  op.Note() << "GetExecutableFileDir result:" << folder;
  return op.Return(0);
}

ulo::ResultCode ChangeCurentDirectoryToExeFileDirectory() {
  ulo::trace::Operation op("ChangeCurentDirectoryToExeFileDirectory");
  ulo::types::wstring_t folder;
  ULO_RETURN_IF_FAILED(op, GetExecutableFileDir(folder)) << "Could not get executable file dir";
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::SetCurrentDirectoryW(folder.c_str())) << "SetCurrentDirectoryW failed: ";
  return op.Return(0);
}

ulo::ResultCode GetProgramDataDir(ulo::types::wstring_t& folder) {
  ulo::trace::Operation op("GetProgramDataDir");
  TaskMemory path;
  // A negative HRESULT means failure; TaskMemory frees the buffer even when the call fails.
  const platform::HResult hr = platform::SHGetKnownFolderPath(platform::FOLDERID_ProgramData, 0, nullptr, path.out());
  if (hr < 0) {
    return op.Fail(ulo::ResultFromHresult(hr)) << "failed to locate program data, hr: " << ulo::trace::Code(hr);
  }
  try {
    folder.assign(path.get());
  } catch (...) {
    return op.Fail(ulo::trace::ResultFromExceptionInFlight(op)) << "failed to locate program data";
  }
  op.Note() << "program data dir [" << folder << "]";
  return op.Return(0);
}
