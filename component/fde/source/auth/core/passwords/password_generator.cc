/*
 * Builds a password's raw symbols by appending draws from fixed UTF-16 alphabets and then
 * shuffling them in place. Each choice uses one byte from the caller's RandomGenerator.
 * InsertBeforeTerminator keeps every new unit ahead of a trailing NUL, and UnitCount leaves that
 * NUL out, so appending and shuffling never touch the terminator. The mixed-alphabet AppendSymbols
 * builds on the single-alphabet one.
 */
#include "auth/core/passwords/password_generator.h"

#include <utility>

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::pwd_generator {
namespace {

constexpr char16_t kLowerCaseSymbols[] = u"abcdefghijklmnopqrstuvwxyz";
constexpr char16_t kUpperCaseSymbols[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char16_t kDigitSymbols[] = u"0123456789";
constexpr char16_t kPunctuationSymbols[] = u"!#$%&()*+,-./:;<=>?@[]^_`{}~";

template <std::size_t N>
constexpr Alphabet Make(const char16_t (&symbols)[N]) noexcept {
  // N counts the literal's own NUL, so it is dropped: u"0123456789" has N = 11, giving an alphabet
  // of 10 symbols.
  return Alphabet{symbols, static_cast<std::uint32_t>(N - 1)};
}

// Units before the terminating NUL (a text without storage has none).
std::size_t UnitCount(const SecureText16& text) noexcept {
  if (text.empty()) return 0;
  // A text without a trailing NUL counts every unit. For example, {'a','b',0} gives 2 and
  // {'a','b'} gives 2.
  return text[text.size() - 1] == u'\0' ? text.size() - 1 : text.size();
}

ulo::ResultCode InsertBeforeTerminator(SecureText16& text, char16_t unit) noexcept {
  // A text with no storage first gets its terminator, so the insert at UnitCount (0) lands before
  // a NUL, as it does for every later symbol.
  if (text.empty()) {
    if (const ulo::ResultCode rc = text.append(u'\0'); ulo::Failed(rc)) return rc;
  }
  return text.insert(UnitCount(text), &unit, &unit + 1);
}

}  // namespace

const Alphabet kLowerCase = Make(kLowerCaseSymbols);
const Alphabet kUpperCase = Make(kUpperCaseSymbols);
const Alphabet kDigits = Make(kDigitSymbols);
const Alphabet kPunctuation = Make(kPunctuationSymbols);
// Order matters: the list AppendSymbols picks entry byte % 3, so byte 7 gives index 1, the
// upper-case alphabet.
const Alphabet kFillAlphabets[kAlphabetListSize] = {Make(kLowerCaseSymbols), Make(kUpperCaseSymbols),
                                                    Make(kDigitSymbols)};

ulo::ResultCode AppendSymbols(RandomGenerator& random, const Alphabet& alphabet, std::uint32_t count,
                              SecureText16& text) noexcept {
  const ulo::trace::Function fn("fde::auth::core::pwd_generator::AppendSymbols");
  ULO_FAIL_IF(fn, alphabet.symbols == nullptr || alphabet.count == 0, ulo::result::kInvalidArgument)
      << "Invalid alphabet!";
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each draw is one byte from 0 to 255, mapped by byte mod count. For digits, byte 203 gives
    // 203 % 10 = 3, the symbol '3'.
    unsigned char drawn = 0;
    ULO_RETURN_IF_FAILED(fn, random.GenerateRandomNumber(drawn)) << "Failed to generate random number!";
    ULO_RETURN_IF_FAILED(fn, InsertBeforeTerminator(text, alphabet.symbols[drawn % alphabet.count]))
        << "Failed to push back symbol";
  }
  return ulo::result::kNoError;
}

ulo::ResultCode AppendSymbols(const Alphabet* list, RandomGenerator& random, std::uint32_t count,
                              SecureText16& text) noexcept {
  const ulo::trace::Function fn("fde::auth::core::pwd_generator::AppendSymbols");
  ULO_FAIL_IF(fn, list == nullptr, ulo::result::kInvalidArgument) << "Invalid alphabet list!";
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char drawn = 0;
    ULO_RETURN_IF_FAILED(fn, random.GenerateRandomNumber(drawn)) << "Failed to generate random number.";
    // The picked alphabet is passed on with a count of 1, so this call makes its own draw: each
    // symbol here costs two bytes.
    ULO_RETURN_IF_FAILED(fn, AppendSymbols(random, list[drawn % kAlphabetListSize], 1, text))
        << "Failed to add random symbol.";
  }
  return ulo::result::kNoError;
}

ulo::ResultCode ShuffleString(RandomGenerator& random, SecureText16& text) noexcept {
  const ulo::trace::Function fn("fde::auth::core::pwd_generator::ShuffleString");
  const std::size_t n = UnitCount(text);
  // Besides skipping the no-op cases, this keeps n - 1 from wrapping around when n is 0.
  if (n < 2) return ulo::result::kNoError;
  // For n = 3, the loop swaps unit 2 with unit b % 3, then unit 1 with unit b % 2. Position 0
  // keeps whatever is left. The loop stops once i reaches 0.
  for (std::size_t i = n - 1; i >= 1; --i) {
    unsigned char drawn = 0;
    ULO_RETURN_IF_FAILED(fn, random.GenerateRandomNumber(drawn)) << "Failed to generate random number.";
    // Both indices are below UnitCount, so the terminating NUL stays last.
    std::swap(text[i], text[drawn % (i + 1)]);
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core::pwd_generator
