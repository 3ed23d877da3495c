/*
 * Converts UTF-16 to UTF-8 in two ways: strictly, appending to a std::string, or leniently, into a
 * caller's fixed area that the counting pass can size first. Both lenient functions read code
 * points through the same helper, so the count matches what the conversion writes.
 */
#include "component/ulo/text/utf16_to_utf8.h"

#include "component/ulo/text/code_point.h"

namespace ulo::text {
namespace {

// The lenient reading of one code point: never fails inside the range.
std::uint32_t NextLenientCodePoint(const char16_t*& cursor, const char16_t* end) noexcept {
  const std::uint32_t first = *cursor++;
  // A high surrogate pairs only with a low surrogate that follows it inside the range; any other
  // surrogate is returned alone, and EncodeUtf8 then writes it as three bytes.
  if (IsHighSurrogate(first) && cursor < end && IsLowSurrogate(*cursor)) {
    return CombineSurrogates(first, *cursor++);
  }
  return first;
}

}  // namespace

ResultCode AppendUtf16AsUtf8(const char16_t* first, const char16_t* last, std::string& out) {
  while (first < last) {
    std::uint32_t code_point = 0;
    // The decoder advances first only on success, so the loop always moves forward; on failure the
    // bytes appended so far stay.
    if (const ResultCode rc = DecodeUtf16CodePoint(first, last, code_point); Failed(rc)) return rc;
    char bytes[4];
    const std::size_t length = EncodeUtf8(code_point, bytes);
    if (length == 0) return result::kUnspecifiedError;
    for (std::size_t i = 0; i < length; ++i) out.push_back(bytes[i]);
  }
  return result::kNoError;
}

std::size_t CountUtf16AsUtf8Lenient(const char16_t* text, std::size_t count) noexcept {
  std::size_t total = 0;
  const char16_t* const end = text + count;
  while (text < end) {
    char bytes[4];
    const std::size_t length = EncodeUtf8(NextLenientCodePoint(text, end), bytes);
    // Counts one byte where the conversion writes '?', which keeps both passes in step.
    total += length == 0 ? 1 : length;
  }
  return total;
}

ResultCode ConvertUtf16ToUtf8Lenient(const char16_t* text, std::size_t count, char* area,
                                     std::size_t area_size, std::size_t& written) noexcept {
  written = 0;
  const char16_t* const end = text + count;
  while (text < end) {
    char bytes[4];
    std::size_t length = EncodeUtf8(NextLenientCodePoint(text, end), bytes);
    if (length == 0) {
      bytes[0] = '?';
      length = 1;
    }
    // Checking against the room left keeps written + length from overflowing; each sequence is
    // written whole or not at all.
    if (area_size - written < length) return result::kOutOfMemory;
    for (std::size_t i = 0; i < length; ++i) area[written++] = bytes[i];
  }
  return result::kNoError;
}

}  // namespace ulo::text
