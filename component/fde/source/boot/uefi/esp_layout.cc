/*
 * Joins ESP paths with one backslash and renders the product version as its folder name.
 */
#include "boot/uefi/esp_layout.h"

#include "component/ulo/version.h"

namespace fde::boot::uefi {

ulo::types::wstring_t JoinPath(const ulo::types::wstring_t& left, const char16_t* right) {
  while (*right == u'\\' || *right == u'/') ++right;
  ulo::types::wstring_t path = left;
  // If the right part is only separators, the left part is returned as it is; for example,
  // JoinPath(u"EFI", u"\\") gives "EFI".
  if (*right == 0) return path;
  if (!path.empty() && path[path.size() - 1] != u'\\' && path[path.size() - 1] != u'/') path.append(u"\\");
  path.append(right);
  return path;
}

ulo::types::wstring_t ProductVersionText() {
  ulo::types::wstring_t text;
  ulo::FormatVersion(ulo::GetProductVersion(), text);
  return text;
}

}  // namespace fde::boot::uefi
