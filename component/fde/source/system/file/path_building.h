#pragma once
// Building paths for boot-file trees: a directory with all its missing parents, and joining
// a path with one more element given as a range, a literal, a NUL-terminated pointer or a
// boot-file list's name.

#include <cstddef>
#include <cstdint>

#include "component/ulo/exception/wide_heap_string.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace ulo::filesystem {

// 0 when the directory exists afterwards. Directories created before a failure stay.
// 0x80000046 for an empty path, 0x80010109 when a part of it is a file, 0x80010103 when
// its root does not exist; otherwise the mapped error of the first failing step.
ResultCode CreateDirectories(types::wstring_t& path) noexcept;

namespace detail {
void AppendPathUnits(types::wstring_t& path, const char16_t* first, std::size_t count);
void AppendPathUnitsSafe(types::wstring_t& path, const char16_t* first, std::size_t count);
std::size_t LengthWithin(const char16_t* text, std::size_t limit) noexcept;
}  // namespace detail

// Append `element` with one '\' in between unless `path` is empty or already ends with '\' or
// '/'; an empty element leaves `path` as it is. The Safe forms accept an element that lies
// inside `path`'s own buffer.
inline types::wstring_t& AppendPath(types::wstring_t& path, const char16_t* first, const char16_t* last) {
  detail::AppendPathUnits(path, first, first < last ? static_cast<std::size_t>(last - first) : 0);
  return path;
}
inline types::wstring_t& AppendPath(types::wstring_t& path, const char16_t* element) {
  detail::AppendPathUnits(path, element, detail::LengthWithin(element, static_cast<std::size_t>(-1)));
  return path;
}
template <std::size_t N>
types::wstring_t& AppendPath(types::wstring_t& path, const char16_t (&element)[N]) {
  detail::AppendPathUnits(path, element, detail::LengthWithin(element, N));
  return path;
}
// A name of a boot-file list: its inline or heap units.
inline types::wstring_t& AppendPath(types::wstring_t& path, const ulo::detail::wide_heap_string_t& element) {
  detail::AppendPathUnits(path, element.data(), element.size());
  return path;
}

inline types::wstring_t& AppendPathSafe(types::wstring_t& path, const char16_t* first, const char16_t* last) {
  detail::AppendPathUnitsSafe(path, first, first < last ? static_cast<std::size_t>(last - first) : 0);
  return path;
}
inline types::wstring_t& AppendPathSafe(types::wstring_t& path, const char16_t* element) {
  detail::AppendPathUnitsSafe(path, element, detail::LengthWithin(element, static_cast<std::size_t>(-1)));
  return path;
}
template <std::size_t N>
types::wstring_t& AppendPathSafe(types::wstring_t& path, const char16_t (&element)[N]) {
  detail::AppendPathUnitsSafe(path, element, detail::LengthWithin(element, N));
  return path;
}

}  // namespace ulo::filesystem
