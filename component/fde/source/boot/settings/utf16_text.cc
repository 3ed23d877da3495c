/*
 * Each overload builds the text in a local copy and replaces `out` only after every unit has been
 * added, so `out` stays unchanged when memory runs out. A null pointer with no count is treated as
 * the empty text.
 */
#include "boot/settings/utf16_text.h"

#include <utility>

namespace fde::boot {

ulo::ResultCode AssignUtf16(ulo_px::string16_t& out, const char16_t* text, std::size_t count) noexcept {
  ulo_px::string16_t copy;
  if (count != 0) {
    // One block for the whole text, then the units.
    if (ulo::Failed(copy.append(count, u'\0'))) return ulo::result::kOutOfMemory;
    // The erase leaves the copy empty again before the real units are appended.
    copy.erase(0, count);
    for (std::size_t i = 0; i < count; ++i) {
      if (ulo::Failed(copy.append(text[i]))) return ulo::result::kOutOfMemory;
    }
  }
  out = std::move(copy);
  return ulo::result::kNoError;
}

ulo::ResultCode AssignUtf16(ulo_px::string16_t& out, const char16_t* text) noexcept {
  std::size_t count = 0;
  if (text != nullptr) {
    while (text[count] != u'\0') ++count;
  }
  return AssignUtf16(out, text, count);
}

ulo::ResultCode AssignUtf16(ulo::types::wstring_t& out, const char16_t* text, std::size_t count) noexcept {
  try {
    // u"" is passed when count is zero, so a null `text` is never handed to the constructor.
    ulo::types::wstring_t copy(count != 0 ? text : u"", count);
    out.swap(copy);
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
  return ulo::result::kNoError;
}

}  // namespace fde::boot
