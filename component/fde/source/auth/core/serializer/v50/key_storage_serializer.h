#pragma once
// The key storage of a disk. In the clear: the service data key (32 bytes) and the data
// encryption key (64 bytes, or no data without one) wrapped under the master key, and the
// encrypted section with its IV. In the section: the three key ids and, as children, their
// metadata (an empty one left out under option 1). The master key itself is never stored.

#include <array>
#include <string_view>

#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/context/sensitive_contexts.h"
#include "auth/core/serializer/v50/key_metadata_serializer.h"

namespace fde::auth::core::serializer::v50 {

class KeyStorageSerializer {
 public:
  static constexpr std::array<std::string_view, 10> Names = {
      StoredName("service-data-key-metadata"), StoredName("data-encryption-key-metadata"),
      StoredName("master-key-metadata"),       StoredName("encrypted-service-data-key"),
      StoredName("encrypted-data-encryption-key"), StoredName("encrypted-sensitive-data"),
      StoredName("encrypted-sensitive-data-iv"),   StoredName("service-data-key-id"),
      StoredName("data-encryption-key-id"),        StoredName("master-key-id")};

  using WriteHolder = context::InsensitiveSerialization<Names, KeyMetadataSerializer::WriteHolder>;
  using ReadHolder = context::InsensitiveDeserialization<Names, KeyMetadataSerializer::ReadHolder>;

  static ulo::ResultCode InsensitiveSerialize(const insensitive::KeyStorage& record, WriteHolder& holder) noexcept;
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, insensitive::KeyStorage& record) noexcept;

  // Refuses a key storage whose master key is not the context's (0x80000046) before
  // anything is written. A failure later leaves `record` partly written.
  static ulo::ResultCode SensitiveSerialize(SensitiveSerializationContext& context,
                                            const ServiceDataKey& serviceDataKey,
                                            const sensitive::KeyStorage& keyStorage,
                                            insensitive::KeyStorage& record) noexcept;
  // Unwraps the service data key into the context (where every later section finds it),
  // then fills the three keys; they are left as they were on failure.
  static ulo::ResultCode SensitiveDeserialize(SensitiveDeserializationContext& context,
                                              const insensitive::KeyStorage& record, ServiceDataKey& serviceDataKey,
                                              sensitive::KeyStorage& keyStorage) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
