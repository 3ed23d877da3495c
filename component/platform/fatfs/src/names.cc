/*
 * Converts between path components and FAT directory names: strict 8.3 text to the 11 padded
 * directory bytes and back, UTF-8 long names to UTF-16 and back, and the upper-case basis plus
 * "~N" tail that a short alias is built from. Short bytes are upper case with blank padding,
 * holding the base in bytes 0 to 7 and the extension in bytes 8 to 10. Case is folded only for
 * ASCII and Latin-1 letters. A long name is decoded with DecodeLongName first; FitsShortName tells
 * whether it can serve as its own short name, and otherwise MakeBasisName and ApplyNumericTail
 * form candidate aliases.
 */
#include "names.h"

#include <cstdio>
#include <cstring>

namespace platform::fatfs::detail {
namespace {

bool IsShortChar(std::uint32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // The c != 0 test is needed because strchr also finds the literal's terminating zero, which
  // would otherwise accept a zero byte.
  return std::strchr("!#$%&'()-@^_`{}~", int(c)) != nullptr && c != 0;
}

char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
  // Latin-1 letters 0xE0 to 0xFE move 0x20 down to upper case; 0xF7, the division sign, has no
  // upper case, and 0xFF is left as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  return c;
}

bool IsForbiddenLong(char16_t c) {
  return c < 0x20 || c == 0x7F || c == u'"' || c == u'*' || c == u'/' || c == u':' ||
         c == u'<' || c == u'>' || c == u'?' || c == u'\\' || c == u'|';
}

}  // namespace

FRESULT MakeStrictShortName(std::string_view component, std::uint8_t out[11], bool innerBlanks) {
  std::memset(out, ' ', 11);
  if (component.empty()) return FR_INVALID_NAME;
  // Only the first dot splits, so "A.B.C" gives base "A" and extension "B.C", which the extension
  // loop refuses at its dot.
  std::size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
  // An empty base such as ".TXT" is refused, while "README." has an empty extension and is
  // accepted with blanks in bytes 8 to 10.
  if (base.empty() || base.size() > 8 || ext.size() > 3) return FR_INVALID_NAME;
  // A blank inside the base or the extension is part of a name other tools store (never
  // the first or last character of either: those would be padding).
  auto inner = [innerBlanks](std::string_view part, std::size_t i) {
    return innerBlanks && i > 0 && i + 1 < part.size();
  };
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::uint32_t c = std::uint8_t(base[i]);
    // Only ASCII lower case is raised, so "readme.txt" and "README.TXT" give the same bytes; other
    // bytes are checked as they are.
    if (c >= 'a' && c <= 'z') c -= 0x20;
    if (!IsShortChar(c) && !(c == ' ' && inner(base, i))) return FR_INVALID_NAME;
    out[i] = std::uint8_t(c);
  }
  for (std::size_t i = 0; i < ext.size(); ++i) {
    std::uint32_t c = std::uint8_t(ext[i]);
    if (c >= 'a' && c <= 'z') c -= 0x20;
    // A second dot ends here.
    if (!IsShortChar(c) && !(c == ' ' && inner(ext, i))) return FR_INVALID_NAME;
    out[8 + i] = std::uint8_t(c);
  }
  return FR_OK;
}

std::string ShortNameText(const std::uint8_t raw[11], std::uint8_t ntCase) {
  // Only the padding is dropped: a blank inside a name ("A X.TXT", which other tools
  // write) belongs to it, and cutting there would name a different file.
  int baseEnd = 8;
  while (baseEnd > 0 && raw[baseEnd - 1] == ' ') --baseEnd;
  int extEnd = 11;
  while (extEnd > 8 && raw[extEnd - 1] == ' ') --extEnd;
  std::string text;
  for (int i = 0; i < baseEnd; ++i) {
    // A first byte of 0x05 stands for a name starting with 0xE5, because 0xE5 in that byte marks a
    // deleted entry.
    char c = char(i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i]);
    if ((ntCase & 0x08) && c >= 'A' && c <= 'Z') c = char(c + 0x20);
    text.push_back(c);
  }
  // No dot is written when the extension is all blanks, so "FOO" followed by eight blanks gives
  // "FOO".
  if (extEnd > 8) {
    text.push_back('.');
    for (int i = 8; i < extEnd; ++i) {
      char c = char(raw[i]);
      if ((ntCase & 0x10) && c >= 'A' && c <= 'Z') c = char(c + 0x20);
      text.push_back(c);
    }
  }
  return text;
}

std::uint8_t ShortNameChecksum(const std::uint8_t raw[11]) {
  std::uint8_t sum = 0;
  // Rotates the sum right by one bit and then adds the next byte, over all 11 bytes; long-name
  // entries carry this value to tie them to their short entry.
  for (int i = 0; i < 11; ++i) sum = std::uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + raw[i]);
  return sum;
}

// Each lead byte gives its continuation count and payload bits, and each continuation adds six
// bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
FRESULT DecodeLongName(std::string_view component, std::u16string* out) {
  out->clear();
  std::size_t i = 0;
  while (i < component.size()) {
    const std::uint8_t b0 = std::uint8_t(component[i]);
    std::uint32_t cp;
    int extra;
    if (b0 < 0x80) {
      cp = b0;
      extra = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07;
      extra = 3;
    } else {
      return FR_INVALID_NAME;
    }
    // A lead byte whose continuation bytes run past the end of the component refuses the name.
    if (i + std::size_t(extra) >= component.size()) return FR_INVALID_NAME;
    for (int k = 1; k <= extra; ++k) {
      const std::uint8_t b = std::uint8_t(component[i + std::size_t(k)]);
      if ((b & 0xC0) != 0x80) return FR_INVALID_NAME;
      cp = (cp << 6) | (b & 0x3F);
    }
    static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms are refused: C0 80 decodes to 0, which is below the two-byte minimum of 0x80.
    // Values past U+10FFFF and encoded surrogates are refused as well.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return FR_INVALID_NAME;
    // Code points above the BMP become a surrogate pair: U+1F600 gives 0xD83D 0xDE00. Only BMP
    // units go through the forbidden check.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      if (IsForbiddenLong(char16_t(cp))) return FR_INVALID_NAME;
      out->push_back(char16_t(cp));
    }
    i += std::size_t(extra) + 1;
  }
  while (!out->empty() && (out->back() == u'.' || out->back() == u' ')) out->pop_back();
  // The 255 limit counts UTF-16 units after trimming, so a pair counts twice; a name made only of
  // dots and blanks ends up empty and is refused.
  if (out->empty() || out->size() > 255) return FR_INVALID_NAME;
  return FR_OK;
}

bool FitsShortName(const std::u16string& name, std::uint8_t out[11]) {
  std::string ascii;
  for (char16_t c : name) {
    // Lower-case or non-ASCII units need a long entry, so the name does not fit even when its
    // upper-cased form would.
    if (c >= 0x80 || (c >= u'a' && c <= u'z')) return false;
    ascii.push_back(char(c));
  }
  return MakeStrictShortName(ascii, out) == FR_OK;
}

void MakeBasisName(const std::u16string& name, std::uint8_t out[11], bool* lossy) {
  std::memset(out, ' ', 11);
  *lossy = false;
  const std::size_t lastDot = name.rfind(u'.');
  // A dot at position 0 starts no extension: ".profile" keeps everything as base and gives
  // "PROFILE", with lossy set for the dropped dot.
  const bool hasExt = lastDot != std::u16string::npos && lastDot != 0;
  // Blanks and dots are dropped rather than replaced, folded characters a short name cannot hold
  // become '_', and anything past the 8 or 3 limit is cut; each of these sets lossy.
  auto put = [&](char16_t c, int& n, int limit, int offset) {
    if (c == u' ' || c == u'.') {
      *lossy = true;
      return;
    }
    c = Fold(c);
    std::uint32_t v = c;
    if (v >= 0x80 || !IsShortChar(v)) {
      v = '_';
      *lossy = true;
    }
    if (n >= limit) {
      *lossy = true;
      return;
    }
    out[offset + n++] = std::uint8_t(v);
  };
  int n = 0;
  const std::size_t baseEnd = hasExt ? lastDot : name.size();
  for (std::size_t i = 0; i < baseEnd; ++i) put(name[i], n, 8, 0);
  // A base with nothing kept, as in " .txt", becomes "_", giving "_       TXT".
  if (n == 0) {
    out[0] = '_';
    *lossy = true;
  }
  if (hasExt) {
    int e = 0;
    for (std::size_t i = lastDot + 1; i < name.size(); ++i) put(name[i], e, 3, 8);
  }
  if (out[0] == 0xE5) out[0] = 0x05;
}

void ApplyNumericTail(const std::uint8_t basis[11], unsigned n, std::uint8_t out[11]) {
  std::memcpy(out, basis, 11);
  char tail[12];
  // The tail is "~" followed by decimal n, placed after the base or moved left so it ends at byte
  // 7: "LONGFILE" with n = 1 gives "LONGFI~1", and "AB" with n = 12 gives "AB~12". The extension
  // bytes are copied unchanged.
  const int len = std::snprintf(tail, sizeof tail, "~%u", n);
  int baseLen = 0;
  while (baseLen < 8 && basis[baseLen] != ' ') ++baseLen;
  int at = baseLen + len > 8 ? 8 - len : baseLen;
  for (int i = 0; i < len; ++i) out[at + i] = std::uint8_t(tail[i]);
}

bool EqualFold(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Units are folded one at a time, so surrogate halves and letters outside Latin-1 must match
    // exactly.
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

std::u16string Widen(std::string_view bytes) {
  std::u16string out;
  for (char c : bytes) out.push_back(char16_t(std::uint8_t(c)));
  return out;
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    // A high surrogate followed by a low one is combined: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = U+1F600. A surrogate without a partner is written as U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace platform::fatfs::detail
