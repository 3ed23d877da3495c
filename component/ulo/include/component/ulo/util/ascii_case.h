#pragma once
// ASCII letter case for comparisons that Windows makes without a locale: only A-Z and a-z
// fold; every other unit compares as it is.

namespace ulo::ascii {

constexpr char16_t Lower(char16_t unit) noexcept {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

}  // namespace ulo::ascii
