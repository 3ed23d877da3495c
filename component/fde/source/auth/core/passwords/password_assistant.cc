/*
 * GeneratePassword builds a random password that meets a strength policy. It draws each required
 * class of symbol through pwd_generator, fills the rest from the fill alphabets, shuffles, and
 * swaps the result into the output. CheckCompliance counts the characters of a UTF-16 password,
 * pairing surrogates into code points. It then reports every shortfall against the same policy.
 */
#include "auth/core/passwords/password_assistant.h"

#include <algorithm>

#include "auth/core/common/result_codes.h"
#include "auth/core/common/unicode_util.h"
#include "auth/core/passwords/password_generator.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

ulo::ResultCode PasswordAssistant::GeneratePassword(RandomGenerator& random, const PasswordStrengthPolicies& policy,
                                                    SecureText16& password) noexcept {
  ulo::trace::Operation op("fde::auth::core::PasswordAssistant::GeneratePassword");
  // The first field is widened to 32 bits, so the three minimums are added as 32-bit values.
  const std::uint32_t required = std::uint32_t{policy.minCapitalCharCount} + policy.minDigitCount +
                                 policy.minPunctuationSymbolCount;
  // Example: a minimum length of 8 with 2 capitals, 2 digits and 1 punctuation symbol gives
  // required 5 and total 8, so 3 fill symbols are added. With a minimum length of 4, total is 5
  // and no fill symbols are drawn.
  const std::uint32_t total = std::max<std::uint32_t>(policy.minLength, required);

  // Reserved once for every symbol and the terminator, so no append reallocates and
  // leaves symbols behind in a freed block.
  SecureText16 work;
  ULO_RETURN_IF_FAILED(op, work.reserve(total + 1)) << "Failed to allocate buffer";
  ULO_RETURN_IF_FAILED(op, work.append(u'\0')) << "Failed to allocate buffer";
  ULO_RETURN_IF_FAILED(op, pwd_generator::AppendSymbols(random, pwd_generator::kUpperCase,
                                                        policy.minCapitalCharCount, work))
      << "Failed to add upper symbols";
  ULO_RETURN_IF_FAILED(op, pwd_generator::AppendSymbols(random, pwd_generator::kDigits, policy.minDigitCount, work))
      << "Failed to add digit symbols";
  ULO_RETURN_IF_FAILED(op, pwd_generator::AppendSymbols(random, pwd_generator::kPunctuation,
                                                        policy.minPunctuationSymbolCount, work))
      << "Failed to add punctuation symbols";
  // Because total is never less than required, this count cannot wrap.
  ULO_RETURN_IF_FAILED(op, pwd_generator::AppendSymbols(pwd_generator::kFillAlphabets, random, total - required, work))
      << "Failed to add random symbols";
  // Shuffling mixes the class symbols, which were appended in blocks above, across the whole
  // string.
  ULO_RETURN_IF_FAILED(op, pwd_generator::ShuffleString(random, work)) << "Failed to shuffle symbols";
  // The previous password leaves with `work` and is zeroed as it is freed.
  password.swap(work);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode PasswordAssistant::CheckCompliance(const SecureText16& password,
                                                   const PasswordStrengthPolicies& policy,
                                                   PasswordViolations& violations) noexcept {
  ulo::trace::Operation op("fde::auth::core::PasswordAssistant::CheckCompliance");
  std::size_t units = password.size();
  // A trailing terminator is not counted as a character.
  if (units != 0 && password[units - 1] == u'\0') --units;

  std::uint32_t length = 0;
  std::uint32_t capitals = 0;
  std::uint32_t digits = 0;
  std::uint32_t punctuation = 0;
  bool holding = false;
  std::uint16_t held = 0;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t unit = password[i];
    std::uint32_t codePoint = unit;
    if (holding) {
      codePoint = UnicodeUtil::ComposeSurrogatePair(held, unit);
      holding = false;
    } else if (UnicodeUtil::IsSurrogate(unit)) {
      held = unit;
      holding = true;
      continue;
    }
    // Modifiers add nothing to the length and never count as punctuation.
    const bool modifier = UnicodeUtil::IsModifier(codePoint);
    if (!modifier) ++length;
    if (UnicodeUtil::IsDigit(codePoint)) {
      ++digits;
    } else if (UnicodeUtil::IsAlpha(codePoint)) {
      if (UnicodeUtil::IsCapital(codePoint)) ++capitals;
    } else if (!modifier) {
      ++punctuation;
    }
  }
  // A lead surrogate left at the end is no character.

  PasswordViolations found;
  // Example: "Ab1!" checked against a length of 8, 1 capital, 1 digit and 1 symbol sets only
  // tooShort to 1.
  found.tooShort = length < policy.minLength ? 1 : 0;
  found.tooFewCapitals = capitals < policy.minCapitalCharCount ? 1 : 0;
  found.tooFewDigits = digits < policy.minDigitCount ? 1 : 0;
  found.tooFewPunctuationSymbols = punctuation < policy.minPunctuationSymbolCount ? 1 : 0;
  found.reserved = 0;
  // Written before the failure check, so the caller sees every shortfall even when
  // kPasswordNotCompliant is returned.
  violations = found;
  const bool violated = found.tooShort || found.tooFewCapitals || found.tooFewDigits || found.tooFewPunctuationSymbols;
  ULO_FAIL_IF(op, violated, result::kPasswordNotCompliant) << "Password does not meet the strength policy";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core
