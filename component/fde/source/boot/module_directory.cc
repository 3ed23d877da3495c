#include "boot/module_directory.h"

#include <vector>

#include "component/ulo/result/current_exception.h"
#include "component/ulo/result/win32_mapping.h"
#include "platform/error.h"
#include "platform/library.h"

namespace fde::boot {
namespace {

constexpr std::uint32_t kFirstBufferUnits = 260;
constexpr int kAttempts = 5;

bool IsSeparator(char16_t unit) noexcept { return unit == u'\\' || unit == u'/'; }

}  // namespace

ulo::types::wstring_t ParentOfModulePath(const char16_t* path, std::size_t length) {
  std::size_t end = length;
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  if (end == 0) {
    // No separator: only a drive survives.
    return length >= 2 && path[1] == u':' ? ulo::types::wstring_t(path, 2) : ulo::types::wstring_t();
  }
  // `end` stands just behind the last separator; drop it unless a drive colon precedes it.
  if (end >= 2 && path[end - 2] == u':') return ulo::types::wstring_t(path, end);
  return ulo::types::wstring_t(path, end - 1);
}

ulo::ResultCode GetModuleDirectory(ulo::types::wstring_t& directory) noexcept {
  return GetModuleDirectory(directory, [](char16_t* buffer, std::uint32_t size) {
    return platform::GetModuleFileNameW(nullptr, buffer, size);
  });
}

ulo::ResultCode GetModuleDirectory(ulo::types::wstring_t& directory, ModuleFileNameQuery query) noexcept {
  try {
    std::uint32_t units = kFirstBufferUnits;
    for (int attempt = 0; attempt < kAttempts; ++attempt, units *= 2) {
      std::vector<char16_t> buffer(units, u'\0');
      const std::uint32_t length = query(buffer.data(), units);
      if (length == 0) return ulo::ResultFromWin32Error(platform::GetLastError());
      if (length == units) continue;  // cut: try a larger buffer
      ulo::types::wstring_t parent = ParentOfModulePath(buffer.data(), length);
      if (parent.empty()) {
        const platform::Win32Error error = platform::GetLastError();
        return ulo::ResultFromWin32Error(error != 0 ? error : platform::ERROR_BAD_PATHNAME);
      }
      directory = std::move(parent);
      return 0;
    }
    // Every attempt was cut: a truncated path would name some other folder.
    return ulo::ResultFromWin32Error(platform::ERROR_INSUFFICIENT_BUFFER);
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
}

}  // namespace fde::boot
