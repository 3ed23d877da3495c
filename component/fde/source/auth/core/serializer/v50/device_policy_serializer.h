#pragma once
// The device policies: three stepchild records, "sso-policies" (the flag
// "is-sso-enabled"), "password-strength-policies" (four u16 counts) and
// "authentication-policies" (the u32 "max-failed-attempt-count"). The authentication part
// alone is also the device's clear "authentication-policy".

#include <array>
#include <string_view>

#include "auth/core/common/policies.h"
#include "auth/core/serializer/context/contexts.h"

namespace fde::auth::core::serializer::v50 {

class DevicePolicySerializer {
 public:
  static constexpr std::array<std::string_view, 9> Names = {
      StoredName("max-failed-attempt-count"),   StoredName("is-sso-enabled"),
      StoredName("min-length"),                 StoredName("min-capital-char-count"),
      StoredName("min-digit-count"),            StoredName("min-punctuation-symbol-count"),
      StoredName("sso-policies"),               StoredName("password-strength-policies"),
      StoredName("authentication-policies")};

  using WriteHolder = context::InsensitiveSerialization<Names, context::Stub>;
  using ReadHolder = context::InsensitiveDeserialization<Names, context::Stub>;

  static ulo::ResultCode InsensitiveSerialize(const AuthenticationPolicies& policy, WriteHolder& holder) noexcept;
  static ulo::ResultCode InsensitiveSerialize(const SsoPolicies& policy, WriteHolder& holder) noexcept;
  static ulo::ResultCode InsensitiveSerialize(const PasswordStrengthPolicies& policy, WriteHolder& holder) noexcept;
  static ulo::ResultCode InsensitiveSerialize(const DevicePolicies& policies, WriteHolder& holder) noexcept;

  // Every item is required; a failed read leaves the fields read so far.
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, AuthenticationPolicies& policy) noexcept;
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, SsoPolicies& policy) noexcept;
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, PasswordStrengthPolicies& policy) noexcept;
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, DevicePolicies& policies) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
