/*
 * Declares the item names and holder types that the account policy serializer uses.
 */
#pragma once
// An account's policy flags: "is-disabled" and "is-sso-enabled", one byte each.

#include <array>
#include <string_view>

#include "auth/core/common/policies.h"
#include "auth/core/serializer/context/contexts.h"

namespace fde::auth::core::serializer::v50 {

class AccountPolicySerializer {
 public:
  // Entries are indexed by the NameIndex enum in the source file, so reordering them changes which
  // flag each item name carries.
  static constexpr std::array<std::string_view, 2> Names = {StoredName("is-disabled"), StoredName("is-sso-enabled")};

  using WriteHolder = context::InsensitiveSerialization<Names, context::Stub>;
  using ReadHolder = context::InsensitiveDeserialization<Names, context::Stub>;

  static ulo::ResultCode InsensitiveSerialize(const AccountPolicies& policies, WriteHolder& holder) noexcept;
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, AccountPolicies& policies) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
