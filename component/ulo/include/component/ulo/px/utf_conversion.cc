/*
 * Converts one code point per loop step: it decodes from the source form, then writes the other
 * form unit by unit through the string's append. The first failure returns at once and keeps
 * whatever was appended before it. The loop ends only because each decoder call moves first
 * forward.
 */
#include "component/ulo/px/utf_conversion.h"

#include "component/ulo/text/code_point.h"

namespace ulo::text {

ResultCode AppendUtf16AsUtf8(const char16_t* first, const char16_t* last, ulo_px::string8_t& out) noexcept {
  while (first < last) {
    std::uint32_t code_point = 0;
    if (const ResultCode rc = DecodeUtf16CodePoint(first, last, code_point); Failed(rc)) return rc;
    char bytes[4];
    const std::size_t length = EncodeUtf8(code_point, bytes);
    // A zero length means the code point had no UTF-8 encoding.
    if (length == 0) return result::kUnspecifiedError;
    for (std::size_t i = 0; i < length; ++i) {
      if (const ResultCode rc = out.append(bytes[i]); Failed(rc)) return rc;
    }
  }
  return result::kNoError;
}

ResultCode AppendUtf8AsUtf16(const char* first, const char* last, ulo_px::string16_t& out) noexcept {
  while (first < last) {
    std::uint32_t code_point = 0;
    if (const ResultCode rc = DecodeUtf8CodePoint(first, last, code_point); Failed(rc)) return rc;
    // Checked here as well, so no surrogate or out-of-range value ever reaches the UTF-16 output.
    if (code_point > kMaxCodePoint || IsSurrogate(code_point)) return result::kUnspecifiedError;
    if (code_point > 0xFFFF) {
      // For U+1F600: 0x1F600 - 0x10000 = 0xF600, shifted right by 10 gives 0x3D, and adding 0xD800
      // gives high 0xD83D. Then 0x1F600 & 0x3FF = 0x200, giving low 0xDE00.
      const auto high = static_cast<char16_t>(((code_point - 0x10000) >> 10) + 0xD800);
      const auto low = static_cast<char16_t>((code_point & 0x3FF) | 0xDC00);
      if (const ResultCode rc = out.append(high); Failed(rc)) return rc;
      if (const ResultCode rc = out.append(low); Failed(rc)) return rc;
    } else {
      if (const ResultCode rc = out.append(static_cast<char16_t>(code_point)); Failed(rc)) return rc;
    }
  }
  return result::kNoError;
}

}  // namespace ulo::text
