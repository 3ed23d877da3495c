#pragma once
// The contract of the competitor-software detector library ("mirtelkit.dll"): the program
// loads it by name, looks up EnumCompetitorSoftwareW and gets one synchronous callback per
// product found, before the call returns. 32-bit slots of the original contract are
// pointer-sized here; calling conventions have no meaning on this platform.

#include <cstdint>

extern "C" {

// One product found. `reserved` is not read by the program.
struct CompetitorSoftwareInfo {
  std::uint32_t reserved;
  const char16_t* name;     // NUL-terminated product name
  const char16_t* details;  // NUL-terminated text the report shows in parentheses
};

// Returns non-zero to go on enumerating.
using CompetitorSoftwareCallback = std::int32_t (*)(std::uint32_t reserved, const CompetitorSoftwareInfo* info,
                                                   void* context);

// Zero (false) when the enumeration failed; non-zero otherwise.
using EnumCompetitorSoftwareWFunction = std::int32_t (*)(const char16_t* category, void* context,
                                                         CompetitorSoftwareCallback callback);

}  // extern "C"

inline constexpr const char16_t* kCompetitorDetectorLibrary = u"mirtelkit.dll";
inline constexpr const char* kEnumCompetitorSoftwareExport = "EnumCompetitorSoftwareW";
