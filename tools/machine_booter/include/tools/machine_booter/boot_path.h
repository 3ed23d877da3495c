#pragma once
// One step along the machine's boot path: the code that ran decides what starts next, and
// says why in one phrase of the booter's report.

#include <cstdint>
#include <cstdio>
#include <string>

#include "component/ulo/result/result_code.h"

namespace tools::machine_booter {

enum class Next { kPreBoot, kWindows, kNothing };

struct Step {
  Next next = Next::kNothing;
  std::string summary;
};

// A result code as the report prints it: "0x80000046".
inline std::string HexCode(ulo::ResultCode rc) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<std::uint32_t>(rc));
  return text;
}

}  // namespace tools::machine_booter
