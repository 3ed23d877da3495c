/*
 * Stores and looks up the typed properties of an exception's data block. Each key is kept inline
 * in a fixed 32-byte array whose last byte encodes the length. `SetProperty` replaces an entry
 * with an equal key or appends a new one, and `FindProperty` does the matching linear search.
 */
#include "component/ulo/exception/exception_data.h"

#include <cstring>
#include <new>
#include <utility>

namespace ulo::detail {

PropertyEntry::PropertyEntry(std::string_view keyText, PropertyValue propertyValue)
    : value(std::move(propertyValue)) {
  // Over-long keys are rejected before anything is copied, so `key` never overflows.
  if (keyText.size() > kLongestKey) throw std::bad_alloc();
  std::memset(key, 0, sizeof(key));
  std::memcpy(key, keyText.data(), keyText.size());
  // Example: "ulo.iid" has 7 bytes, so the last byte holds 24 and `Key()` recovers 31 − 24 = 7; a
  // full 31-byte key leaves 0 there, which also terminates the text.
  key[kLongestKey] = static_cast<char>(kLongestKey - keyText.size());
}

void ExceptionData::SetProperty(std::string_view key, PropertyValue value) {
  // The length is checked before the search, so an over-long key throws even when no entry
  // matches.
  if (key.size() > PropertyEntry::kLongestKey) throw std::bad_alloc();
  for (PropertyEntry& entry : properties) {
    if (entry.Key() == key) {
      entry.value = std::move(value);
      return;
    }
  }
  // Only the first entry with a key is ever read back, since `FindProperty` stops at the first
  // match.
  properties.push_back(PropertyEntry(key, std::move(value)));
}

void ExceptionData::SetResultCode(std::string_view key, ResultCode code) {
  SetProperty(key, PropertyValue::FromResultCode(code));
}

void ExceptionData::SetUint32(std::string_view key, std::uint32_t value) {
  SetProperty(key, PropertyValue::FromUint32(value));
}

const PropertyValue* ExceptionData::FindProperty(std::string_view key) const noexcept {
  for (const PropertyEntry& entry : properties) {
    if (entry.Key() == key) return &entry.value;
  }
  return nullptr;
}

}  // namespace ulo::detail
