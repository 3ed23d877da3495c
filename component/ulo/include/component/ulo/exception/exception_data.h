#pragma once
// The data block that framework exceptions share between their copies: the short text, the
// description built on the first what(), the captured call stack and the property bag.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "component/ulo/debug/call_stack.h"
#include "component/ulo/exception/heap_string.h"
#include "component/ulo/exception/property_value.h"
#include "component/ulo/types/vector.h"

namespace ulo::detail {

struct PropertyEntry {
  static constexpr std::uint32_t kLongestKey = 31;

  // Throws std::bad_alloc for a key over 31 bytes.
  PropertyEntry(std::string_view key, PropertyValue value);

  std::string_view Key() const noexcept { return {key, kLongestKey - static_cast<unsigned char>(key[kLongestKey])}; }

  // Up to 31 bytes of key text, NUL-terminated; the last byte holds 31 - key length.
  char key[kLongestKey + 1];
  PropertyValue value;
};

// Keys of the properties the framework sets and reads.
inline constexpr std::string_view kResultProperty = "ulo.result";
inline constexpr std::string_view kOsResultProperty = "os.result";
inline constexpr std::string_view kInterfaceIdProperty = "ulo.iid";
inline constexpr std::string_view kClassIdProperty = "ulo.clsid";
inline constexpr std::string_view kServiceKeyProperty = "ulo.serviceKey";

struct ExceptionData {
  heap_string_t text;
  heap_string_t description;
  CallStack callStack;
  types::vector_t<PropertyEntry> properties;
  std::atomic<std::int32_t> referenceCount{1};

  // An entry with the same key gets the new value (its old value is destroyed); otherwise a
  // new entry is appended. Throws std::bad_alloc for a key over 31 bytes or lack of memory.
  void SetProperty(std::string_view key, PropertyValue value);
  void SetResultCode(std::string_view key, ResultCode code);
  void SetUint32(std::string_view key, std::uint32_t value);

  const PropertyValue* FindProperty(std::string_view key) const noexcept;
};

}  // namespace ulo::detail
