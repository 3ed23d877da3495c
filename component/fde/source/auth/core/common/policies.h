#pragma once
// The policies of a device, an account and a credential, and an account's attributes.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

// Counts a password must reach; 0 asks nothing.
struct PasswordStrengthPolicies {
  std::uint16_t minLength = 0;
  std::uint16_t minCapitalCharCount = 0;
  std::uint16_t minDigitCount = 0;
  std::uint16_t minPunctuationSymbolCount = 0;

  ulo::ResultCode assign_copy(const PasswordStrengthPolicies& source) noexcept {
    *this = source;
    return ulo::result::kNoError;
  }
};

struct SsoPolicies {
  std::uint8_t isSsoEnabled = 0;
};

struct AuthenticationPolicies {
  std::uint32_t maxFailedAttemptCount = 0;
};

struct DevicePolicies {
  SsoPolicies ssoPolicies;
  PasswordStrengthPolicies passwordStrengthPolicies;
  AuthenticationPolicies authenticationPolicies;

  ulo::ResultCode assign_copy(const DevicePolicies& source) noexcept;
};

struct AccountPolicies {
  std::uint8_t isDisabled = 0;
  std::uint8_t isSsoEnabled = 0;

  ulo::ResultCode assign_copy(const AccountPolicies& source) noexcept {
    *this = source;
    return ulo::result::kNoError;
  }
};

// A mandate's policy stays all 0.
struct CredentialPolicy {
  std::uint8_t canChangeCredential = 0;
  std::uint8_t allowSameCredential = 0;
  std::uint8_t mustChangeNextLogon = 0;
  std::uint32_t expirationPeriod = 0;

  ulo::ResultCode assign_copy(const CredentialPolicy& source) noexcept {
    *this = source;
    return ulo::result::kNoError;
  }
  friend bool operator!=(const CredentialPolicy& a, const CredentialPolicy& b) noexcept {
    return a.canChangeCredential != b.canChangeCredential || a.allowSameCredential != b.allowSameCredential ||
           a.mustChangeNextLogon != b.mustChangeNextLogon || a.expirationPeriod != b.expirationPeriod;
  }
};

// Names and contacts of an account's user.
struct AccountAttributes {
  ulo_px::string16_t userFirstName;
  ulo_px::string16_t userMiddleName;
  ulo_px::string16_t userLastName;
  ulo_px::string16_t userContactPhone;
  ulo_px::string16_t userContactMail;

  ulo::ResultCode assign_copy(const AccountAttributes& source) noexcept;
  // No text has storage: a text assigned the empty string keeps its terminator and so
  // counts, since the stored attributes are written with it.
  bool IsEmpty() const noexcept;
};

}  // namespace fde::auth::core
