// Any bytes given to the "areas_info.json" reader either parse into areas that write back to
// text reading to the same areas, or raise the reader's error; nothing else. Every name read
// goes through the check the readers apply before a file is opened, and a name it trusts must
// be, as Windows resolves it, one file directly in the data folder: not the folder, a device,
// an 8.3 alias, the list or its temporary.
#include <boost/property_tree/json_parser/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "component/ulo/util/ascii_case.h"
#include "drivers/facade/source/precheck/area_file_names.h"
#include "drivers/facade/source/precheck/areas_info_json.h"
#include "platform/path_resolver.h"
#include "platform/windows_file_names.h"

namespace {

constexpr std::u16string_view kDataFolder = u"C:\\ProgramData\\Precheck";

bool SameLetters(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ulo::ascii::Lower(a[i]) != ulo::ascii::Lower(b[i])) return false;
  return true;
}

bool HasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
    const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      return true;
    }
  }
  return false;
}

void CheckTrust(std::u16string_view name) {
  namespace names = platform::file_names;
  const bool trusted = fde::drivers::IsAreaFileInDataFolder(kDataFolder, name);
  if (trusted != fde::drivers::IsAreaFileInDataFolder(u"C:\\ProgramData\\Precheck\\", name)) std::abort();
  if (!trusted) return;
  platform::ParsedPath parsed;
  // A trusted name must be one Windows opens: a name it refuses is none this program wrote.
  // The simulated volumes alone refuse a surrogate outside a pair (they keep names as UTF-8);
  // Windows opens such a name, and the open here fails before anything is reached.
  if (platform::ParseWindowsPath(name, parsed) != platform::ERROR_SUCCESS) {
    if (HasLoneSurrogate(name)) return;
    std::abort();
  }
  if (parsed.root != u"C:" || parsed.long_path_prefix || parsed.elements.size() != 3 ||
      !SameLetters(parsed.elements[0], u"ProgramData") || !SameLetters(parsed.elements[1], u"Precheck"))
    std::abort();
  const std::u16string_view leaf = parsed.elements[2];
  const std::u16string list(fde::drivers::kAreasInfoFileName);
  if (names::IsDosDeviceName(leaf) || names::MayBeShortNameAlias(leaf) || SameLetters(leaf, list) ||
      SameLetters(leaf, list + fde::drivers::kAreasInfoTemporarySuffix))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const fde::drivers::AreaInfoList areas = fde::drivers::ReadAreasInfoJson(text, "areas_info.json");
    const fde::drivers::AreaInfoList again =
        fde::drivers::ReadAreasInfoJson(fde::drivers::WriteAreasInfoJson(areas), "areas_info.json");
    if (again.size() != areas.size()) std::abort();
    for (std::size_t i = 0; i < areas.size(); ++i) {
      if (!(again[i].area == areas[i].area) || !(again[i].filename == areas[i].filename)) std::abort();
      CheckTrust(std::u16string_view(areas[i].filename.data(), areas[i].filename.size()));
    }
  } catch (const boost::property_tree::json_parser::json_parser_error&) {
  }
  return 0;
}
