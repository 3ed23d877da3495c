#pragma once
// One step along the machine's boot path: the code that ran decides what starts next, and
// says why in one phrase of the booter's report.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "component/ulo/result/result_code.h"

namespace tools::machine_booter {

enum class Next { kPreBoot, kWindows, kNothing };

struct Step {
  Next next = Next::kNothing;
  std::string summary;
};

// How the report of every boot that starts nothing ends.
inline constexpr std::string_view kNoOperatingSystemFound = "no operating system found";

// The step that starts nothing, for the reason `why`.
inline Step NothingStarts(const std::string& why) {
  return {Next::kNothing, why + "; " + std::string(kNoOperatingSystemFound)};
}

// A result code as the report prints it: "0x80000046".
inline std::string HexCode(ulo::ResultCode rc) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<std::uint32_t>(rc));
  return text;
}

}  // namespace tools::machine_booter
