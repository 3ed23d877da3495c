#pragma once
// Small pieces shared by the access-recovery fuzzers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "access_recovery/message_converter.h"

namespace fde::access_recovery::fuzz {

// Input bytes as typed lines: '\n' ends a line; every other byte is one UTF-16 unit,
// except 0xFF, which takes the next two bytes as a unit (so surrogates and other
// non-ASCII units are reached).
inline TextLines SplitLines(const std::uint8_t* data, std::size_t size) {
  TextLines lines;
  ulo_px::string16_t line;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      if (lines.append(std::move(line)) != 0) std::abort();
      line = ulo_px::string16_t();
      continue;
    }
    char16_t unit = data[i];
    if (data[i] == 0xFF && i + 2 < size) {
      unit = static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]);
      i += 2;
    }
    if (line.append(unit) != 0) std::abort();
  }
  if (!line.empty() && lines.append(std::move(line)) != 0) std::abort();
  return lines;
}

}  // namespace fde::access_recovery::fuzz
