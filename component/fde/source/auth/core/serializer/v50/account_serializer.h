#pragma once
// One account of a disk. In the clear: its type, the 32-byte hash of its SID, the
// encrypted section with its IV and the list of its credentials. In the section: the SID,
// the login name (UTF-16 units high byte first, no terminator), the policies, the
// attributes and the custom data (both left out when empty under option 1; absent ones
// then leave the fields as they were) and the last update time. The account type lives
// only in the clear; the sensitive account receives it on load.

#include <array>
#include <string_view>

#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/context/sensitive_contexts.h"
#include "auth/core/serializer/v50/credential_serializer.h"

namespace fde::auth::core::serializer::v50 {

class AccountSerializer {
 public:
  static constexpr std::array<std::string_view, 11> Names = {
      StoredName("credentials"),    StoredName("encrypted-sensitive-data-iv"), StoredName("encrypted-sensitive-data"),
      StoredName("hashed-user-id"), StoredName("account-type"),                StoredName("last-update-time"),
      StoredName("custom-data"),    StoredName("attributes"),                  StoredName("policies"),
      StoredName("login-name"),     StoredName("sid")};

  using WriteHolder = context::InsensitiveSerialization<Names, CredentialSerializer::WriteHolder>;
  using ReadHolder = context::InsensitiveDeserialization<Names, CredentialSerializer::ReadHolder>;

  static ulo::ResultCode InsensitiveSerialize(const insensitive::Account& record, WriteHolder& holder) noexcept;
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, insensitive::Account& record) noexcept;

  // The credentials of `record` are replaced only when every credential was written.
  static ulo::ResultCode SensitiveSerialize(SensitiveSerializationContext& context, const sensitive::Account& account,
                                            insensitive::Account& record) noexcept;
  // The stored hash of the SID is taken as stored.
  static ulo::ResultCode SensitiveDeserialize(SensitiveDeserializationContext& context,
                                              const insensitive::Account& record, sensitive::Account& account) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
