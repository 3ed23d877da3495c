#pragma once
// One encrypted key of a credential. In the clear: its status, the 32-byte hash of its
// encrypted key id, the wrapping type, the wrapped key material and master key material,
// and the encrypted section with its IV. In the section: the key id, the creation time,
// the encrypted master key id, the encrypted key id, the signature over the wrapped
// material and, as a child, the metadata (an empty one left out under option 1).

#include <array>
#include <string_view>

#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/context/sensitive_contexts.h"
#include "auth/core/serializer/v50/key_metadata_serializer.h"

namespace fde::auth::core::serializer::v50 {

class EncryptedKeySerializer {
 public:
  static constexpr std::array<std::string_view, 13> Names = {
      StoredName("status"),
      StoredName("encrypted-key-wrapping-type"),
      StoredName("hashed-encrypted-key-id"),
      StoredName("encrypted-key-material"),
      StoredName("encrypted-master-key-material"),
      StoredName("encrypted-sensitive-data"),
      StoredName("encrypted-sensitive-data-iv"),
      StoredName("key-id"),
      StoredName("creation-time"),
      StoredName("encrypted-key-id"),
      StoredName("encrypted-key-material-signature"),
      StoredName("encrypted-master-key-id"),
      StoredName("encrypted-key-metadata")};

  using WriteHolder = context::InsensitiveSerialization<Names, KeyMetadataSerializer::WriteHolder>;
  using ReadHolder = context::InsensitiveDeserialization<Names, KeyMetadataSerializer::ReadHolder>;

  static ulo::ResultCode InsensitiveSerialize(const insensitive::EncryptedKey& record, WriteHolder& holder) noexcept;
  // A failed read leaves `record` partly filled.
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, insensitive::EncryptedKey& record) noexcept;

  // Fills every field of `record` that the format carries; a failure leaves it partly
  // written (a new IV may already be in place).
  static ulo::ResultCode SensitiveSerialize(SensitiveSerializationContext& context, const sensitive::EncryptedKey& key,
                                            insensitive::EncryptedKey& record) noexcept;
  // The stored hash of the encrypted key id is taken as stored. A failure leaves `key`
  // partly filled.
  static ulo::ResultCode SensitiveDeserialize(SensitiveDeserializationContext& context,
                                              const insensitive::EncryptedKey& record,
                                              sensitive::EncryptedKey& key) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
