#pragma once
// A typed value of an exception's property bag. It carries its own type description, so a
// bag can copy and destroy values of any type; the system stores result codes and unsigned
// 32-bit numbers.

#include <cstdint>
#include <optional>

#include "component/ulo/exception/type_descriptor.h"
#include "component/ulo/result/result_code.h"

namespace ulo::detail {

class PropertyValue {
 public:
  // The empty value (also what a moved-from value becomes): tag 0, no storage.
  PropertyValue() noexcept;
  // Both throw std::bad_alloc when the storage cannot be allocated.
  static PropertyValue FromResultCode(ResultCode code);
  static PropertyValue FromUint32(std::uint32_t value);

  PropertyValue(const PropertyValue& other);
  PropertyValue(PropertyValue&& other) noexcept;
  PropertyValue& operator=(const PropertyValue& other);
  PropertyValue& operator=(PropertyValue&& other) noexcept;
  ~PropertyValue();

  std::uint32_t tag() const noexcept { return m_tag; }
  std::uint32_t storage_size() const noexcept { return m_storageSize; }
  std::uint8_t traits() const noexcept { return m_traits; }
  const void* storage() const noexcept { return m_storage; }

  // Typed reads accept the value only when its tag matches.
  std::optional<ResultCode> AsResultCode() const noexcept;
  std::optional<std::uint32_t> AsUint32() const noexcept;
  std::optional<std::uint64_t> AsUint64() const noexcept;  // tags 22 and 23

 private:
  static PropertyValue MakeSimple(std::uint32_t tag, const std::uint8_t* code, const void* bytes);
  TypeDescriptor Descriptor() const noexcept;
  void Reset() noexcept;
  void TakeFrom(PropertyValue& other) noexcept;

  const TypeDescriptor* m_descriptorTable = nullptr;
  std::uint32_t m_storageSize = 0;
  std::uint8_t m_traits = 0;
  const std::uint8_t* m_typeCode = nullptr;
  std::uint32_t m_typeCodeLength = 0;
  void* m_storage = nullptr;
  std::uint32_t m_tag = kTagNone;
};

}  // namespace ulo::detail
