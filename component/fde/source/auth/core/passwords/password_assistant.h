#pragma once
// Passwords that satisfy a strength policy, and the check of a password against one.
// Characters are counted as code points (a surrogate pair is one): Nd is a digit, Lu, Lt
// and Lo are capitals, other letters count only toward the length, Mn counts toward
// nothing, and everything else (spaces, symbols, controls) is punctuation.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/policies.h"
#include "auth/core/common/random_generator.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

// One flag per broken minimum, in policy order; the fifth stays clear.
struct PasswordViolations {
  std::uint8_t tooShort = 0;
  std::uint8_t tooFewCapitals = 0;
  std::uint8_t tooFewDigits = 0;
  std::uint8_t tooFewPunctuationSymbols = 0;
  std::uint8_t reserved = 0;
};

class PasswordAssistant {
 public:
  // max(minLength, capitals + digits + punctuation) symbols: the required capitals, digits
  // and punctuation, the rest from lower case, upper case and digits, shuffled. The
  // password is replaced only on success; every buffer that held symbols is zeroed.
  static ulo::ResultCode GeneratePassword(RandomGenerator& random, const PasswordStrengthPolicies& policy,
                                          SecureText16& password) noexcept;
  // 0 when every minimum is met, else 0xA0221060 with the flags set; `violations` is
  // written either way. The password is the units before its terminating NUL.
  static ulo::ResultCode CheckCompliance(const SecureText16& password, const PasswordStrengthPolicies& policy,
                                         PasswordViolations& violations) noexcept;
};

}  // namespace fde::auth::core
