/*
 * Emits the three string instantiations that the header declares extern, and defines two helpers
 * that scan UTF-16 text for its end or for a trailing separator.
 */
#include "component/ulo/types/string.h"

namespace ulo::types {

template class basic_string_t<char16_t>;
template class basic_string_t<char>;
template class basic_string_t<char32_t>;

const char16_t* FindStringEnd(const char16_t* text) noexcept {
  if (text == nullptr) return nullptr;
  while (*text != u'\0') ++text;
  return text;
}

bool EndsWithPathSeparator(const wstring_t& path) noexcept {
  if (path.empty()) return false;
  const char16_t last = path[path.size() - 1];
  return last == u'\\' || last == u'/';
}

}  // namespace ulo::types
