#pragma once
// A key's metadata as a record of four items, all always written and all required on read
// (in any order): "activated-time" and "deactivated-time" in the 11-byte long date-time
// form, "redeposition-data" and "custom-data" as they are. Its owners (the key storage's
// and the encrypted key's sensitive sections) decide whether an empty one is written.

#include <array>
#include <string_view>

#include "auth/core/common/key_records.h"
#include "auth/core/serializer/context/contexts.h"

namespace fde::auth::core::serializer::v50 {

class KeyMetadataSerializer {
 public:
  static constexpr std::array<std::string_view, 4> Name = {
      StoredName("activated-time"), StoredName("deactivated-time"), StoredName("redeposition-data"),
      StoredName("custom-data")};

  using WriteHolder = context::InsensitiveSerialization<Name, context::Stub>;
  using ReadHolder = context::InsensitiveDeserialization<Name, context::Stub>;

  static ulo::ResultCode InsensitiveSerialize(const KeyMetadata& metadata, WriteHolder& holder) noexcept;
  // A failed read leaves the fields read so far in `metadata`.
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, KeyMetadata& metadata) noexcept;
};

}  // namespace fde::auth::core::serializer::v50
