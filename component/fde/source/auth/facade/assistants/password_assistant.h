#pragma once
// Passwords made and judged against a strength policy, and logins turned into the credential
// ids of password credentials. Passwords are held only in secure text.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/drbg/drbg_helpers.h"
#include "auth/facade/interfaces/assistants.h"

namespace fde::auth::facade {

class PasswordAssistant final : public IPasswordAssistant {
 public:
  static ulo::ResultCode Create(std::unique_ptr<PasswordAssistant>& out) noexcept;
  // Seeds the generator; on failure the assistant keeps what it held.
  ulo::ResultCode Init(const DrbgParams& params, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;

  // 0x8000006B before a successful Init.
  ulo::ResultCode CreatePassword(const PasswordStrengthPolicies& policy,
                                 core::SecureText16& password) noexcept override;
  // Works without Init. The flags are written on 0 and on 0xA0221060 only.
  ulo::ResultCode CheckPasswordCompliance(const PasswordStrengthPolicies& policy, const core::SecureText16& password,
                                          PasswordViolations& violations) noexcept override;
  ulo::ResultCode ConvertLoginToCredentialId(const ulo_px::string16_t& login,
                                             ByteVector& credentialId) noexcept override;

 private:
  helpers::GeneratorPtr generator_;
};

struct DefaultPasswordAssistantCreator {
  static ulo::ResultCode Create(const DrbgParams& params, const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IPasswordAssistant>& out) noexcept;
};

namespace helpers::Login {

// NFKC_Casefold of the login, written as UTF-16, high byte first.
ulo::ResultCode ConvertLoginToCredentialId(const ulo_px::string16_t& login, ByteVector& credentialId) noexcept;

}  // namespace helpers::Login

}  // namespace fde::auth::facade
