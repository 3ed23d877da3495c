#include "drivers/facade/source/precheck/area_file_names.h"

#include "component/ulo/util/ascii_case.h"
#include "drivers/facade/source/precheck/areas_info_json.h"
#include "platform/windows_file_names.h"

namespace fde::drivers {
namespace {

bool SameLetters(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ulo::ascii::Lower(a[i]) != ulo::ascii::Lower(b[i])) return false;
  return true;
}

}  // namespace

bool IsAreaFileInDataFolder(std::u16string_view dataFolder, std::u16string_view fileName) noexcept {
  if (!dataFolder.empty() && dataFolder.back() == u'\\') dataFolder.remove_suffix(1);
  if (fileName.size() <= dataFolder.size() + 1 || fileName[dataFolder.size()] != u'\\') return false;
  if (!SameLetters(fileName.substr(0, dataFolder.size()), dataFolder)) return false;
  std::u16string_view leaf = fileName.substr(dataFolder.size() + 1);
  // Windows looks the leaf up without its trailing dots and blanks: "areas_info.json." is the
  // list itself, and "..." or " " is the data folder.
  leaf = platform::file_names::WithoutTrailingDotsAndBlanks(leaf);
  if (leaf.empty()) return false;
  // A name Windows refuses outright is no file this program wrote: a separator (a deeper
  // folder), a colon (a stream), another reserved or control character, or too long a leaf.
  if (platform::file_names::CheckElement(leaf) != platform::file_names::ElementVerdict::kValid) return false;
  // A device is opened instead of a file ("NUL.bin" discards what is written to it), and an
  // 8.3 alias may be the second name of the list or of its temporary.
  if (platform::file_names::IsDosDeviceName(leaf) || platform::file_names::MayBeShortNameAlias(leaf)) return false;
  const std::u16string_view list(kAreasInfoFileName);
  if (SameLetters(leaf, list)) return false;
  return !(leaf.size() > list.size() && SameLetters(leaf.substr(0, list.size()), list) &&
           SameLetters(leaf.substr(list.size()), kAreasInfoTemporarySuffix));
}

}  // namespace fde::drivers
