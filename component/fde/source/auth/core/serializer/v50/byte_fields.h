#pragma once
// Byte fields of a record written and read in one statement each: every record carries a
// run of them (wrapped keys, hashes, its section and IV), each an item of its own name with
// the bytes as they are.

#include <initializer_list>

#include "auth/core/serializer/item/serializable_item_helper.h"

namespace fde::auth::core::serializer::v50 {

struct StoredBytes {
  ByteView name;
  const ByteVector& value;
};

struct LoadedBytes {
  ByteView name;
  ByteVector& value;
};

// Copies appended in order; the first failure ends it (0x8000004D for a name present).
inline ulo::ResultCode AppendByteFields(ItemList& items, std::initializer_list<StoredBytes> fields) noexcept {
  for (const StoredBytes& field : fields) {
    if (const ulo::ResultCode rc = SerializableItemHelper::ConvertAndAppend(field.name, items, field.value);
        ulo::Failed(rc))
      return rc;
  }
  return ulo::result::kNoError;
}

// Each the only item of its name, its data moved into the field, in order; the first
// failure ends it (0x8000004C missing, 0x8000004D doubled) with the fields before it set.
inline ulo::ResultCode TakeByteFields(ItemList& items, std::initializer_list<LoadedBytes> fields) noexcept {
  for (const LoadedBytes& field : fields) {
    if (const ulo::ResultCode rc = SerializableItemHelper::GetByNameAndRemove(field.name, items, field.value);
        ulo::Failed(rc))
      return rc;
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core::serializer::v50
