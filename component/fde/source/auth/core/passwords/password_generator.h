#pragma once
// The drawing and mixing behind generated passwords. A password is a secure UTF-16 text
// that keeps a terminating NUL unit; symbols always go in just before it. Every draw is
// one byte of the caller's random generator, so the symbols a given DRBG stream yields
// are fixed: index = byte mod alphabet size.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/random_generator.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::pwd_generator {

// An alphabet as its units and their count.
struct Alphabet {
  const char16_t* symbols;
  std::uint32_t count;
};

// The four built-in alphabets. Punctuation leaves out the double quote, the apostrophe,
// the backslash and the vertical bar, which are awkward to type in a pre-boot prompt
// and in scripts.
extern const Alphabet kLowerCase;
extern const Alphabet kUpperCase;
extern const Alphabet kDigits;
extern const Alphabet kPunctuation;
// The fill of a password beyond its required classes: lower case, upper case, digits.
inline constexpr std::uint32_t kAlphabetListSize = 3;
extern const Alphabet kFillAlphabets[kAlphabetListSize];

// Appends `count` symbols of `alphabet`, one draw each. An alphabet without symbols is
// 0x80000046. On failure the text holds the symbols appended so far.
ulo::ResultCode AppendSymbols(RandomGenerator& random, const Alphabet& alphabet, std::uint32_t count,
                              SecureText16& text) noexcept;
// Appends `count` symbols, each from the alphabet of `list` (three entries) picked by a
// first draw (byte mod 3), then drawn from it: two draws per symbol. A null list is 0x80000046.
ulo::ResultCode AppendSymbols(const Alphabet* list, RandomGenerator& random, std::uint32_t count,
                              SecureText16& text) noexcept;
// Fisher-Yates over the units before the terminator: for i = n-1 down to 1, one draw b
// and a swap of units i and b mod (i+1). A failed draw leaves the text partly shuffled.
ulo::ResultCode ShuffleString(RandomGenerator& random, SecureText16& text) noexcept;

}  // namespace fde::auth::core::pwd_generator
