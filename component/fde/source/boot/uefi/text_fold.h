#pragma once
// Comparisons of version-resource texts ignoring ASCII letter case (the texts compared
// against are ASCII; other units must match exactly).

#include <cstddef>
#include <string_view>

#include "component/ulo/types/string.h"

namespace fde::boot::uefi {

constexpr char16_t AsciiLower(char16_t unit) noexcept {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

inline bool EqualsIgnoringCase(const ulo::types::wstring_t& text, std::u16string_view wanted) noexcept {
  if (text.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(wanted[i])) return false;
  }
  return true;
}

inline bool ContainsIgnoringCase(const ulo::types::wstring_t& text, std::u16string_view wanted) noexcept {
  if (wanted.size() > text.size()) return false;
  for (std::size_t at = 0; at + wanted.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < wanted.size() && AsciiLower(text[at + i]) == AsciiLower(wanted[i])) ++i;
    if (i == wanted.size()) return true;
  }
  return false;
}

}  // namespace fde::boot::uefi
