#pragma once
// Small services of the facade: certificate credential ids, encrypted-key signatures, and
// passwords and logins.

#include <cstdint>
#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

class ICertificateAssistant {
 public:
  virtual ~ICertificateAssistant() = default;
  // The DER certificate's RSA public key identifier.
  virtual ulo::ResultCode ConvertCertificateToCredentialId(const ByteVector& certificate,
                                                           ByteVector& credentialId) noexcept = 0;
};

class IEncryptedKeySigner {
 public:
  virtual ~IEncryptedKeySigner() = default;
  // The 32-byte MAC of the material under a 32-byte key.
  virtual ulo::ResultCode SignEncryptedKey(const SecureByteVector& cryptoMaterial,
                                           const ByteVector& encryptedKeyMaterial, ByteVector& signature) noexcept = 0;
  // 0 when the signature matches, else 0x8000005A.
  virtual ulo::ResultCode ValidateEncryptedKey(const SecureByteVector& cryptoMaterial,
                                               const ByteVector& encryptedKeyMaterial,
                                               const ByteVector& signature) noexcept = 0;
};

// One flag per broken minimum, in policy order; the fifth stays clear.
struct PasswordViolations {
  std::uint8_t tooShort = 0;
  std::uint8_t tooFewCapitals = 0;
  std::uint8_t tooFewDigits = 0;
  std::uint8_t tooFewPunctuationSymbols = 0;
  std::uint8_t reserved = 0;
};

class IPasswordAssistant {
 public:
  virtual ~IPasswordAssistant() = default;
  // A NUL-terminated password that meets the policy.
  virtual ulo::ResultCode CreatePassword(const PasswordStrengthPolicies& policy,
                                         core::SecureText16& password) noexcept = 0;
  // 0 when the password (secure text, its terminating NUL not counted) complies,
  // 0xA0221060 with the flags set when it does not.
  virtual ulo::ResultCode CheckPasswordCompliance(const PasswordStrengthPolicies& policy,
                                                  const core::SecureText16& password,
                                                  PasswordViolations& violations) noexcept = 0;
  virtual ulo::ResultCode ConvertLoginToCredentialId(const ulo_px::string16_t& login,
                                                     ByteVector& credentialId) noexcept = 0;
};

}  // namespace fde::auth::facade
