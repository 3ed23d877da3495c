#pragma once
// One code point at a time: the strict UTF-16 and UTF-8 decoders and the UTF-8
// encoder that every converter of the framework shares.

#include <cstddef>
#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace ulo::text {

inline constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

constexpr bool IsHighSurrogate(std::uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(std::uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(std::uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDFFF; }

constexpr std::uint32_t CombineSurrogates(std::uint32_t high, std::uint32_t low) noexcept {
  return (high - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
}

// Reads one code point at `cursor` and advances the cursor past it. A lone or
// reversed surrogate, or the end of the input, gives 0x8000004B; the cursor and
// the code point then stay as they were.
ResultCode DecodeUtf16CodePoint(const char16_t*& cursor, const char16_t* end,
                                std::uint32_t& code_point) noexcept;

// Reads one UTF-8 sequence. Bad lead or continuation bytes, and a sequence cut
// short by the end, give 0x8000004B. Overlong forms and encoded surrogates are
// accepted here: what may be stored is the caller's decision.
ResultCode DecodeUtf8CodePoint(const char*& cursor, const char* end,
                               std::uint32_t& code_point) noexcept;

// Writes the UTF-8 form of a code point (lone surrogates included) into `out`
// (room for 4 bytes); returns the byte count, or 0 above 0x10FFFF.
std::size_t EncodeUtf8(std::uint32_t code_point, char out[4]) noexcept;

}  // namespace ulo::text
