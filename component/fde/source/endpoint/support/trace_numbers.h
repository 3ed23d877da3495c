#pragma once
// The fixed text forms of the layout checks' numbers: 64-bit values as "0x" and sixteen
// upper-case hexadecimal digits.

#include <cstdint>

#include "component/ulo/util/trace/operation.h"

namespace fde::endpoint {

struct Hex64 {
  std::uint64_t value;
};

inline ulo::trace::Line& operator<<(ulo::trace::Line& line, Hex64 number) noexcept {
  if (line) line.record().AppendString("0x").AppendNumber(number.value, 16, 16, '0');
  return line;
}

}  // namespace fde::endpoint
