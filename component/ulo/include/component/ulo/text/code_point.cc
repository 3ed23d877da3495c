/*
 * Decodes one code point from UTF-16 or UTF-8 and encodes one as UTF-8. The decoders move the
 * caller's cursor only on success, so a failed call leaves the position and the output as they
 * were, and the caller can stop at the bad unit.
 */
#include "component/ulo/text/code_point.h"

namespace ulo::text {

ResultCode DecodeUtf16CodePoint(const char16_t*& cursor, const char16_t* end,
                                std::uint32_t& code_point) noexcept {
  if (cursor >= end) return result::kUnspecifiedError;
  const std::uint32_t first = cursor[0];
  if (!IsSurrogate(first)) {
    code_point = first;
    cursor += 1;
    return result::kNoError;
  }
  // A low surrogate cannot start a pair, and a high one needs a second unit; 0xD83D 0xDE00 gives
  // 0x3D*0x400 + 0x200 + 0x10000 = 0x1F600.
  if (IsLowSurrogate(first) || end - cursor < 2) return result::kUnspecifiedError;
  const std::uint32_t second = cursor[1];
  if (!IsLowSurrogate(second)) return result::kUnspecifiedError;
  code_point = CombineSurrogates(first, second);
  cursor += 2;
  return result::kNoError;
}

ResultCode DecodeUtf8CodePoint(const char*& cursor, const char* end,
                               std::uint32_t& code_point) noexcept {
  if (cursor >= end) return result::kUnspecifiedError;
  const auto lead = static_cast<unsigned char>(cursor[0]);
  std::uint32_t value = 0;
  std::ptrdiff_t continuation_bytes = 0;
  // The lead byte's high bits give the sequence length and its low bits the top of the value: 0xE2
  // matches 1110xxxx, keeps 0x2 and expects two more bytes.
  if (lead < 0x80) {
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    value = lead & 0x1F;
    continuation_bytes = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    value = lead & 0x0F;
    continuation_bytes = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    value = lead & 0x07;
    continuation_bytes = 3;
  } else {
    return result::kUnspecifiedError;
  }
  if (end - cursor - 1 < continuation_bytes) return result::kUnspecifiedError;
  for (std::ptrdiff_t i = 1; i <= continuation_bytes; ++i) {
    const auto byte = static_cast<unsigned char>(cursor[i]);
    if ((byte & 0xC0) != 0x80) return result::kUnspecifiedError;
    // Each continuation byte adds six bits: for 0xE2 0x82 0xAC the value goes 2, then 2*64+2 =
    // 130, then 130*64+0x2C = 8364 (0x20AC).
    value = value * 64 + (byte & 0x3F);
  }
  // Four bytes can carry 21 bits; UTF-16 has no pair for anything above the last code point.
  if (value > kMaxCodePoint) return result::kUnspecifiedError;
  code_point = value;
  cursor += 1 + continuation_bytes;
  return result::kNoError;
}

std::size_t EncodeUtf8(std::uint32_t code_point, char out[4]) noexcept {
  auto byte = [](std::uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  // The thresholds pick the shortest form; 0x20AC falls in the three-byte branch and becomes 0xE2
  // 0x82 0xAC.
  if (code_point <= 0x7F) {
    out[0] = byte(code_point);
    return 1;
  }
  if (code_point <= 0x7FF) {
    out[0] = byte(0xC0 | (code_point >> 6));
    out[1] = byte(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point <= 0xFFFF) {
    out[0] = byte(0xE0 | (code_point >> 12));
    out[1] = byte(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = byte(0x80 | (code_point & 0x3F));
    return 3;
  }
  if (code_point <= kMaxCodePoint) {
    out[0] = byte(0xF0 | (code_point >> 18));
    out[1] = byte(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = byte(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = byte(0x80 | (code_point & 0x3F));
    return 4;
  }
  // Nothing is written above kMaxCodePoint; callers must check for the zero length.
  return 0;
}

}  // namespace ulo::text
