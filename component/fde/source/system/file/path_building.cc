#include "system/file/path_building.h"

#include <string>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/system/file/filesystem.h"
#include "platform/error.h"
#include "platform/file.h"

namespace ulo::filesystem {
namespace {

bool IsSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }


// The attributes of the first `length` units of `path`.
ResultCode AttributesOf(const types::wstring_t& path, std::size_t length, std::uint32_t& attributes) {
  return GetAttributes(types::wstring_t(path.data(), length), attributes);
}

bool IsPlainDirectory(const types::wstring_t& path, std::size_t length) {
  std::uint32_t attributes = 0;
  return AttributesOf(path, length, attributes) >= 0 && (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The parent of the prefix of `length` units: D:\a\b -> D:\a, D:\a -> D:\ (the root keeps
// its separator).
std::size_t ParentLength(const types::wstring_t& path, std::size_t length) noexcept {
  std::size_t start = length;
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  // The separator goes with the element unless it ends a root ("D:\", "\\?\\").
  if (start >= 2 && IsSeparator(path[start - 1]) && path[start - 2] != u':' && path[start - 2] != u'?' &&
      !IsSeparator(path[start - 2])) {
    return start - 1;
  }
  return start;
}

}  // namespace

ResultCode CreateDirectories(types::wstring_t& path) noexcept {
  try {
    if (path.empty()) return ulo::result::kInvalidArgument;
    types::wstring_t absolute;
    if (const ResultCode rc = Absolute(path, absolute); rc < 0) return rc;

    // Walk up to the longest prefix that exists.
    std::size_t existing = absolute.size();
    for (;;) {
      std::uint32_t attributes = 0;
      const ResultCode rc = AttributesOf(absolute, existing, attributes);
      if (rc >= 0) {
        // A junction or mounted folder counts as a directory here.
        if ((attributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0) return ulo::result::kInvalidPathName;
        break;
      }
      if (rc != result::kFileNotFound && rc != result::kPathNotFound) return rc;
      const std::size_t parent = ParentLength(absolute, existing);
      if (parent == existing) return result::kPathNotFound;  // a root that does not exist
      existing = parent;
      if (existing == 0) break;
    }

    // Walk down, creating every missing level.
    std::size_t end = existing;
    while (end < absolute.size()) {
      while (end < absolute.size() && IsSeparator(absolute[end])) ++end;
      if (end == absolute.size()) break;
      while (end < absolute.size() && !IsSeparator(absolute[end])) ++end;
      if (IsPlainDirectory(absolute, end)) continue;
      const types::wstring_t level(absolute.data(), end);
      if (!platform::CreateDirectoryW(level.c_str(), nullptr)) {
        const ResultCode rc = ResultFromWin32Error(platform::GetLastError());
        // Another process may have been faster.
        if (rc == ulo::result::kAlreadyExists && IsPlainDirectory(absolute, end)) continue;
        return rc;
      }
    }
    return 0;
  } catch (...) {
    return result::kOutOfMemory;
  }
}

namespace detail {

std::size_t LengthWithin(const char16_t* text, std::size_t limit) noexcept {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (n < limit && text[n] != u'\0') ++n;
  return n;
}

void AppendPathUnits(types::wstring_t& path, const char16_t* first, std::size_t count) {
  if (count == 0) return;
  const bool separator = !path.empty() && !IsSeparator(path[path.size() - 1]);
  path.reserve(path.size() + (separator ? 1 : 0) + count);
  if (separator) path.append(u"\\", 1);
  path.append(first, count);
}

void AppendPathUnitsSafe(types::wstring_t& path, const char16_t* first, std::size_t count) {
  if (count == 0) return;
  // The element may live in path's own buffer, which the reserve below can move.
  const std::u16string copy(first, count);
  AppendPathUnits(path, copy.data(), copy.size());
}

}  // namespace detail
}  // namespace ulo::filesystem
