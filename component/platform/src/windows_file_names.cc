#include "platform/windows_file_names.h"

#include "src/text_conversion.h"

namespace platform::file_names {
namespace {

bool IsDotOrBlank(char16_t c) noexcept { return c == u'.' || c == u' '; }

// The digits Windows takes after COM and LPT: 0-9 and the superscripts one, two and three.
bool IsPortDigit(char16_t c) noexcept {
  return (c >= u'0' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3';
}

}  // namespace

ElementVerdict CheckElement(std::u16string_view element) noexcept {
  if (element.size() > kMaxElementLength) return ElementVerdict::kTooLong;
  for (const char16_t c : element) {
    if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos)
      return ElementVerdict::kInvalidCharacter;
  }
  return ElementVerdict::kValid;
}

std::u16string_view WithoutTrailingDotsAndBlanks(std::u16string_view element) noexcept {
  while (!element.empty() && IsDotOrBlank(element.back())) element.remove_suffix(1);
  return element;
}

bool IsDosDeviceName(std::u16string_view element) noexcept {
  // The device is named by what comes before the first dot, without the blanks before it.
  std::u16string_view base = element.substr(0, element.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (detail::EqualsIgnoreCase(base, device)) return true;
  return base.size() == 4 && IsPortDigit(base[3]) &&
         (detail::EqualsIgnoreCase(base.substr(0, 3), u"COM") || detail::EqualsIgnoreCase(base.substr(0, 3), u"LPT"));
}

bool MayBeShortNameAlias(std::u16string_view element) noexcept {
  for (std::size_t i = 0; i + 1 < element.size(); ++i)
    if (element[i] == u'~' && element[i + 1] >= u'0' && element[i + 1] <= u'9') return true;
  return false;
}

}  // namespace platform::file_names
