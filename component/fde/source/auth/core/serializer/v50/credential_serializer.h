#pragma once
// One credential of an account. In the clear: its type, the 32-byte hash of its id, the
// encrypted section with its IV and the list of its encrypted keys ("encrypted-keys",
// required whatever the options). In the section: the credential id and its policy. Every
// item is always written and always required.

#include <array>
#include <string_view>

#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/context/sensitive_contexts.h"
#include "auth/core/serializer/v50/encrypted_key_serializer.h"

namespace fde::auth::core::serializer::v50 {

class CredentialSerializer {
 public:
  static constexpr std::array<std::string_view, 7> Names = {
      StoredName("credential-id"),          StoredName("credential-policy"),
      StoredName("credential-type"),        StoredName("hashed-credential-id"),
      StoredName("encrypted-sensitive-data"), StoredName("encrypted-sensitive-data-iv"),
      StoredName("encrypted-keys")};

  using WriteHolder = context::InsensitiveSerialization<Names, EncryptedKeySerializer::WriteHolder>;
  using ReadHolder = context::InsensitiveDeserialization<Names, EncryptedKeySerializer::ReadHolder>;

  static ulo::ResultCode InsensitiveSerialize(const insensitive::Credential& record, WriteHolder& holder) noexcept;
  // Under option 4 a broken encrypted key is dropped and the others load in stored order.
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, insensitive::Credential& record) noexcept;

  // The encrypted keys of `record` are replaced only when every key was written.
  static ulo::ResultCode SensitiveSerialize(SensitiveSerializationContext& context,
                                            const sensitive::Credential& credential,
                                            insensitive::Credential& record) noexcept;
  // The stored hash of the credential id is taken as stored.
  static ulo::ResultCode SensitiveDeserialize(SensitiveDeserializationContext& context,
                                              const insensitive::Credential& record,
                                              sensitive::Credential& credential) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
