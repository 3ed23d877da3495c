/*
 * Implements the facade's password assistant: it generates passwords under a strength policy with
 * a seeded generator, checks passwords against a policy, and turns login names into credential
 * ids. Each facade policy is first converted into the core policy type, and the core password
 * assistant does the generating and checking. Generated text is recopied so the caller gets
 * exactly the units before the first terminator plus one terminator. Only Init sets the generator,
 * so it must succeed before CreatePassword; compliance checks and login conversion need no
 * generator. DefaultPasswordAssistantCreator runs Create and Init together and hands out a shared
 * interface pointer.
 */
#include "auth/facade/assistants/password_assistant.h"

#include "auth/core/common/login_assistant.h"
#include "auth/core/common/result_codes.h"
#include "auth/core/passwords/password_assistant.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/types/converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {

// The units before the terminator, then a terminator of the copy's own.
ulo::ResultCode ToSecureText(const char16_t* units, std::size_t count, core::SecureText16& target) noexcept {
  // The copy is built in a local so `target` is replaced only after every reserve and append has
  // succeeded; on any failure `target` keeps its previous content.
  core::SecureText16 copy;
  // One extra unit is reserved for the terminator: for count 5 the copy reserves 6 units and ends
  // holding 5 units plus u'\0'.
  if (ulo::ResultCode rc = copy.reserve(count + 1); ulo::Failed(rc)) return rc;
  // With zero units only the terminator is appended, so an empty password becomes a one-unit text
  // holding u'\0'.
  if (count != 0) {
    if (ulo::ResultCode rc = copy.append(units, units + count); ulo::Failed(rc)) return rc;
  }
  if (ulo::ResultCode rc = copy.append(u'\0'); ulo::Failed(rc)) return rc;
  target = std::move(copy);
  return ulo::result::kNoError;
}

// Counts units up to the first u'\0' or the end of the text, whichever comes first: for a text
// holding a, b, u'\0', c the result is 2, and for a text with no terminator it is size().
std::size_t UnitsBeforeTerminator(const core::SecureText16& text) noexcept {
  std::size_t count = 0;
  while (count < text.size() && text[count] != u'\0') ++count;
  return count;
}

}  // namespace

ulo::ResultCode PasswordAssistant::Create(std::unique_ptr<PasswordAssistant>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordAssistant::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode PasswordAssistant::Init(const DrbgParams& params,
                                        const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordAssistant::Init");
  // The generator is built in a local, so generator_ is assigned only after Drbg::Create has
  // succeeded.
  helpers::GeneratorPtr generator;
  ULO_RETURN_IF_FAILED(fn, helpers::Drbg::Create(params, systemUtils, generator))
      << "Failed to initialize generator object!";
  generator_ = std::move(generator);
  return ulo::result::kNoError;
}

ulo::ResultCode PasswordAssistant::CreatePassword(const PasswordStrengthPolicies& policy,
                                                  core::SecureText16& password) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordAssistant::CreatePassword");
  // A null generator_ means no Init has succeeded. The check runs before the policy conversion, so
  // nothing else is attempted in that case.
  ULO_FAIL_IF(fn, generator_ == nullptr, ulo::result::kNotInitialized) << "Not initialized!";
  core::PasswordStrengthPolicies corePolicy;
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertPasswordStrengthPolicy(policy, corePolicy))
      << "Failed to password policies!";
  // The core output is recopied below rather than moved, so the returned text ends at its first
  // terminator with exactly one terminator after it.
  core::SecureText16 generated;
  ULO_RETURN_IF_FAILED(fn, core::PasswordAssistant::GeneratePassword(*generator_, corePolicy, generated))
      << "Failed to generate password!";
  // Passes the units before the first terminator. If `generated` has no terminator, all its units
  // are copied and one terminator is added.
  ULO_RETURN_IF_FAILED(fn, ToSecureText(generated.data(), UnitsBeforeTerminator(generated), password))
      << "Failed to convert password!";
  return ulo::result::kNoError;
}

ulo::ResultCode PasswordAssistant::CheckPasswordCompliance(const PasswordStrengthPolicies& policy,
                                                           const core::SecureText16& password,
                                                           PasswordViolations& violations) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordAssistant::CheckPasswordCompliance");
  core::PasswordStrengthPolicies corePolicy;
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertPasswordStrengthPolicy(policy, corePolicy))
      << "Failed to password policies!";
  core::PasswordViolations found;
  // rc is kept as it is, so the caller receives kPasswordNotCompliant as the return value while
  // still receiving the flags.
  const ulo::ResultCode rc = core::PasswordAssistant::CheckCompliance(password, corePolicy, found);
  // A broken rule is an answer, not a fault: it is reported without a failure line.
  if (rc != ulo::result::kNoError && rc != core::result::kPasswordNotCompliant)
    return fn.Fail(rc) << "Failed to check password!";
  // The facade and core violation types are separate, so each flag is copied field by field; a
  // flag added to either type needs its own line here.
  violations.tooShort = found.tooShort;
  violations.tooFewCapitals = found.tooFewCapitals;
  violations.tooFewDigits = found.tooFewDigits;
  violations.tooFewPunctuationSymbols = found.tooFewPunctuationSymbols;
  violations.reserved = found.reserved;
  // Returns the core code itself, so non-compliance reaches the caller as a non-success code even
  // though no failure was traced.
  return rc;
}

ulo::ResultCode PasswordAssistant::ConvertLoginToCredentialId(const ulo_px::string16_t& login,
                                                              ByteVector& credentialId) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordAssistant::ConvertLoginToCredentialId");
  ULO_RETURN_IF_FAILED(fn, helpers::Login::ConvertLoginToCredentialId(login, credentialId))
      << "Failed to convert login name to credential id!";
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultPasswordAssistantCreator::Create(const DrbgParams& params,
                                                        const std::shared_ptr<ISystemUtils>& systemUtils,
                                                        std::shared_ptr<IPasswordAssistant>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultPasswordAssistantCreator::Create");
  // Allocation and Init both run inside the make callback. A failure in either leaves `out` empty,
  // and the half-built object is destroyed before CreateShared would wrap it.
  return creation::CreateShared<PasswordAssistant>(fn, out, "Failed to create object!",
                                                   [&](std::unique_ptr<PasswordAssistant>& object) noexcept {
                                                     if (const ulo::ResultCode rc = PasswordAssistant::Create(object);
                                                         ulo::Failed(rc))
                                                       return rc;
                                                     // Init's result becomes the callback's result, so a
                                                     // failing Init discards the object.
                                                     return object->Init(params, systemUtils);
                                                   });
}

namespace helpers::Login {

ulo::ResultCode ConvertLoginToCredentialId(const ulo_px::string16_t& login, ByteVector& credentialId) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::Login::ConvertLoginToCredentialId");
  // Works on a copy, so the caller's login string is never what PrepareCredentialId receives.
  ulo_px::string16_t copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(login));
  // The bytes are prepared into a local and then copied out, so credentialId is written only after
  // preparation has succeeded.
  ByteVector prepared;
  ULO_RETURN_IF_FAILED(fn, core::LoginAssistant::PrepareCredentialId(copy, prepared))
      << "Failed to convert login name to credential id!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(prepared, credentialId));
  return ulo::result::kNoError;
}

}  // namespace helpers::Login

}  // namespace fde::auth::facade
