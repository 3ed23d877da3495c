/*
 * Declares the item names and holder types of the credential policy serializer.
 */
#pragma once
// A credential's policy: three flags of one byte and the u32 "expiration-period".

#include <array>
#include <string_view>

#include "auth/core/common/policies.h"
#include "auth/core/serializer/context/contexts.h"

namespace fde::auth::core::serializer::v50 {

class CredentialPolicySerializer {
 public:
  // Indexed by the NameIndex enum of the source file; the order here fixes which name each index
  // selects.
  static constexpr std::array<std::string_view, 4> Names = {
      StoredName("can-change-credential"), StoredName("allow-same-credential"), StoredName("must-change-next-logon"),
      StoredName("expiration-period")};

  using WriteHolder = context::InsensitiveSerialization<Names, context::Stub>;
  using ReadHolder = context::InsensitiveDeserialization<Names, context::Stub>;

  // Both run as one record, and a failure returns the code of the first item that failed.
  static ulo::ResultCode InsensitiveSerialize(const CredentialPolicy& policy, WriteHolder& holder) noexcept;
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, CredentialPolicy& policy) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
