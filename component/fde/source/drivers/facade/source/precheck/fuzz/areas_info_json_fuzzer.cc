// Any bytes given to the "areas_info.json" reader either parse into areas that write back to
// text reading to the same areas, or raise the reader's error; nothing else.
#include <boost/property_tree/json_parser/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drivers/facade/source/precheck/areas_info_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const fde::drivers::AreaInfoList areas = fde::drivers::ReadAreasInfoJson(text, "areas_info.json");
    const fde::drivers::AreaInfoList again =
        fde::drivers::ReadAreasInfoJson(fde::drivers::WriteAreasInfoJson(areas), "areas_info.json");
    if (again.size() != areas.size()) std::abort();
    for (std::size_t i = 0; i < areas.size(); ++i) {
      if (!(again[i].area == areas[i].area) || !(again[i].filename == areas[i].filename)) std::abort();
    }
  } catch (const boost::property_tree::json_parser::json_parser_error&) {
  }
  return 0;
}
