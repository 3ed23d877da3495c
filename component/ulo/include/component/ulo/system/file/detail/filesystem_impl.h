#pragma once
// The lexical pieces of the path library, open to its tests.

#include "component/ulo/types/string.h"

namespace ulo::filesystem::detail {

constexpr bool IsSeparator(char16_t unit) noexcept { return unit == u'\\' || unit == u'/'; }

// Two leading separators (UNC or device), or "X:" followed by a separator.
bool HasRoot(const types::wstring_t& path) noexcept;

// Longer than three units and starting with "\\?\" or "\\.\".
bool IsDevicePrefixed(const types::wstring_t& path) noexcept;

// "." and ".." folded without touching the disk. The root (drive, device prefix with its
// drive or volume, UNC server) is never climbed over; surplus ".." of a path without
// root stay in front; a path without root that folds to nothing becomes ".".
types::wstring_t LexicallyNormal(const types::wstring_t& path);

}  // namespace ulo::filesystem::detail
