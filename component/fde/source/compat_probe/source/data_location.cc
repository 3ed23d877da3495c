#include "compat_probe/source/data_location.h"

#include <optional>
#include <string>

#include "component/ulo/util/ascii_case.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The drive path in one spelling: lower-case ASCII, single '\' between elements, no trailing
// separator; nothing for any other form.
std::optional<std::u16string> CanonicalDrivePath(const ulo::types::wstring_t& path) {
  if (path.size() < 3) return std::nullopt;
  const char16_t drive = ulo::ascii::Lower(path[0]);
  if (drive < u'a' || drive > u'z' || path[1] != u':' || !IsSeparator(path[2])) return std::nullopt;
  std::u16string canonical{drive, u':'};
  std::u16string element;
  // Elements are taken as written, NULs and all: nothing is resolved, so a "." or ".."
  // element never equals a name of the data folder's path.
  const auto closeElement = [&] {
    if (element.empty()) return;
    canonical += u'\\';
    canonical += element;
    element.clear();
  };
  for (std::size_t i = 3; i < path.size(); ++i) {
    const char16_t c = path[i];
    if (IsSeparator(c)) {
      closeElement();
    } else {
      element += ulo::ascii::Lower(c);
    }
  }
  closeElement();
  return canonical;
}

}  // namespace

bool NamesDataFolder(const ulo::types::wstring_t& stored, const ulo::types::wstring_t& expected) {
  const std::optional<std::u16string> storedPath = CanonicalDrivePath(stored);
  const std::optional<std::u16string> expectedPath = CanonicalDrivePath(expected);
  return storedPath && expectedPath && *storedPath == *expectedPath;
}
