#pragma once
// "areas_info.json": the precheck drivers' list of protected areas and the files that hold
// them, kept in the data folder so that the routing of sector I/O survives the reboot.
//
// The text is one JSON object with one member named "entry" per area, in list order (the
// name repeats; there is no array), each {"area": {"location": {"offset", "length"}, "type",
// "isReadOnly", "shouldZeroOutOnRecovery"}, "filename"}, every value a string. It is written
// pretty-printed with four spaces per level and read and written one byte per character:
// units above 255 travel as \uXXXX.

#include <string>
#include <string_view>

#include "deployment_support/area_records/area_info.h"

namespace fde::drivers {

inline constexpr const char16_t* kAreasInfoFileName = u"areas_info.json";

// An area list is a dozen entries of a few hundred bytes; anything near this is not ours.
inline constexpr std::uint64_t kMaxAreasInfoBytes = 1u << 20;

std::string WriteAreasInfoJson(const AreaInfoList& areas);

// Every member of the root object is one area, whatever its name, in file order. Numbers are
// decimal strings, flags "true"/"false" or "1"/"0", white space around them allowed. Any
// other text, a missing member or text out of bounds throws
// boost::property_tree::json_parser::json_parser_error naming `fileName`.
AreaInfoList ReadAreasInfoJson(std::string_view text, const std::string& fileName);

}  // namespace fde::drivers
