#pragma once
// The DRBG record: the sizes of entropy, nonce and personalization, and the three joined,
// padded with random bytes to a multiple of 32 and encrypted under the master key as one
// buffer, "encrypted-drbg-parameters". All four items are always written and required.

#include <array>
#include <string_view>

#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/key_records.h"
#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/context/sensitive_contexts.h"

namespace fde::auth::core::serializer::v50 {

class DrbgSerializer {
 public:
  static constexpr std::array<std::string_view, 4> Names = {StoredName("entropy-size"), StoredName("nonce-size"),
                                                            StoredName("personalization-size"),
                                                            StoredName("encrypted-drbg-parameters")};

  using WriteHolder = context::InsensitiveSerialization<Names, context::Stub>;
  using ReadHolder = context::InsensitiveDeserialization<Names, context::Stub>;

  static ulo::ResultCode InsensitiveSerialize(const insensitive::Drbg& record, WriteHolder& holder) noexcept;
  // The sizes are taken as stored; the sensitive load judges them against the buffer.
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, insensitive::Drbg& record) noexcept;

  // `record` is replaced only on success.
  static ulo::ResultCode SensitiveSerialize(SensitiveSerializationContext& context, const DrbgContextStruct& params,
                                            insensitive::Drbg& record) noexcept;
  // `params` is replaced only on success. Parameters shorter than the generator needs are
  // noted, not refused.
  static ulo::ResultCode SensitiveDeserialize(SensitiveDeserializationContext& context,
                                              const insensitive::Drbg& record, DrbgContextStruct& params) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
