// Arbitrary bytes through every UTF-8/UTF-16 converter of the framework, both as UTF-8
// text and as UTF-16 units. Besides sanitizer reports, a finding is a converter that
// disagrees with itself: a strict conversion that does not come back unchanged, or a
// lenient count that differs from what the lenient writer writes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "component/ulo/px/utf_conversion.h"
#include "component/ulo/text/code_point.h"
#include "component/ulo/text/narrow_to_utf16.h"
#include "component/ulo/text/utf16_to_utf8.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Utf16Paths(const std::u16string& units) {
  const char16_t* first = units.data();
  const char16_t* last = first + units.size();

  std::string strict;
  const bool sound = ulo::text::AppendUtf16AsUtf8(first, last, strict) >= 0;

  ulo_px::string8_t portable;
  const bool portableSound = ulo::text::AppendUtf16AsUtf8(first, last, portable) >= 0;
  Check(sound == portableSound);
  if (sound) {
    Check(portable.size() == strict.size() && std::memcmp(portable.data(), strict.data(), strict.size()) == 0);
    // Sound UTF-16 comes back unchanged through UTF-8.
    ulo_px::string16_t back;
    Check(ulo::text::AppendUtf8AsUtf16(strict.data(), strict.data() + strict.size(), back) >= 0);
    Check(back.size() == units.size() && std::memcmp(back.data(), first, units.size() * 2) == 0);
  }

  // The lenient writer writes exactly what the count says, and stops cleanly in any area.
  const std::size_t needed = ulo::text::CountUtf16AsUtf8Lenient(first, units.size());
  std::vector<char> area(needed + 1);
  std::size_t written = 0;
  Check(ulo::text::ConvertUtf16ToUtf8Lenient(first, units.size(), area.data(), area.size(), written) >= 0);
  Check(written == needed);
  if (sound) Check(std::memcmp(area.data(), strict.data(), needed) == 0);
  if (needed > 0) {
    const std::size_t small = units.size() % needed;
    std::vector<char> cut(small);
    written = 0;
    (void)ulo::text::ConvertUtf16ToUtf8Lenient(first, units.size(), cut.data(), cut.size(), written);
    Check(written <= small);
  }

  // Code point by code point.
  for (const char16_t* cursor = first; cursor < last;) {
    std::uint32_t code_point = 0;
    const char16_t* before = cursor;
    if (ulo::text::DecodeUtf16CodePoint(cursor, last, code_point) < 0) {
      Check(cursor == before);
      ++cursor;
      continue;
    }
    Check(cursor > before && cursor <= last && code_point <= ulo::text::kMaxCodePoint);
  }
}

void Utf8Paths(const std::string& bytes) {
  const char* first = bytes.data();
  const char* last = first + bytes.size();

  ulo_px::string16_t units;
  if (ulo::text::AppendUtf8AsUtf16(first, last, units) >= 0) {
    // What the strict reader accepted is sound UTF-16, and its UTF-8 form reads back the same.
    std::string again;
    Check(ulo::text::AppendUtf16AsUtf8(units.data(), units.data() + units.size(), again) >= 0);
    ulo_px::string16_t twice;
    Check(ulo::text::AppendUtf8AsUtf16(again.data(), again.data() + again.size(), twice) >= 0);
    Check(twice.size() == units.size() && std::memcmp(twice.data(), units.data(), units.size() * 2) == 0);
  }

  for (const char* cursor = first; cursor < last;) {
    std::uint32_t code_point = 0;
    const char* before = cursor;
    if (ulo::text::DecodeUtf8CodePoint(cursor, last, code_point) < 0) {
      Check(cursor == before);
      ++cursor;
      continue;
    }
    Check(cursor > before && cursor <= last);
    char encoded[4];
    Check(ulo::text::EncodeUtf8(code_point, encoded) <= 4);
  }

  // 8-bit text of the "C" locale: one unit per byte, whatever the bytes.
  ulo::types::wstring_t narrow;
  Check(ulo::text::NarrowToUtf16(first, last, narrow) >= 0);
  Check(narrow.size() == bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    Check(narrow.data()[i] == static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Utf8Paths(std::string(reinterpret_cast<const char*>(data), size));
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  Utf16Paths(units);
  return 0;
}
