#pragma once
// Comparisons of version-resource texts ignoring ASCII letter case (the texts compared
// against are ASCII; other units must match exactly).

#include <cstddef>
#include <string_view>

#include "component/ulo/types/string.h"
#include "component/ulo/util/ascii_case.h"

namespace fde::boot::uefi {

inline bool EqualsIgnoringCase(const ulo::types::wstring_t& text, std::u16string_view wanted) noexcept {
  if (text.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (ulo::ascii::Lower(text[i]) != ulo::ascii::Lower(wanted[i])) return false;
  }
  return true;
}

inline bool ContainsIgnoringCase(const ulo::types::wstring_t& text, std::u16string_view wanted) noexcept {
  if (wanted.size() > text.size()) return false;
  for (std::size_t at = 0; at + wanted.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < wanted.size() && ulo::ascii::Lower(text[at + i]) == ulo::ascii::Lower(wanted[i])) ++i;
    if (i == wanted.size()) return true;
  }
  return false;
}

}  // namespace fde::boot::uefi
