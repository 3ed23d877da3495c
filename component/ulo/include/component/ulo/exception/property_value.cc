/*
 * Implements a property value that owns a `malloc` copy of its bytes and carries the descriptor
 * parts needed to copy and destroy them. The typed factories store 4-byte values with a two-byte
 * type code: kind 1 followed by the tag. Copy, move and destruction go through `CopyValues` and
 * `DestroyValues` on the descriptor rebuilt from the fields. A value that is moved from or reset
 * returns to the empty state with tag `kTagNone` and no storage.
 */
#include "component/ulo/exception/property_value.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace ulo::detail {
namespace {

constexpr std::uint8_t kCodeEmpty[] = {1, kTagNone};
constexpr std::uint8_t kCodeResultCode[] = {1, kTagResultCode};
constexpr std::uint8_t kCodeUint32[] = {1, kTagUint32};

void* AllocateStorage(std::uint32_t bytes) {
  // A zero size yields null instead of a `malloc(0)` result, so a null pointer means "no storage"
  // throughout.
  if (bytes == 0) return nullptr;
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

PropertyValue::PropertyValue() noexcept : m_typeCode(kCodeEmpty), m_typeCodeLength(2) {}

PropertyValue PropertyValue::MakeSimple(std::uint32_t tag, const std::uint8_t* code,
                                        const void* bytes) {
  PropertyValue value;
  value.m_storage = AllocateStorage(4);
  std::memcpy(value.m_storage, bytes, 4);
  value.m_storageSize = 4;
  value.m_traits = kTraitsOfSimpleValue;
  value.m_typeCode = code;
  value.m_typeCodeLength = 2;
  value.m_tag = tag;
  return value;
}

PropertyValue PropertyValue::FromResultCode(ResultCode code) {
  return MakeSimple(kTagResultCode, kCodeResultCode, &code);
}

PropertyValue PropertyValue::FromUint32(std::uint32_t number) {
  return MakeSimple(kTagUint32, kCodeUint32, &number);
}

TypeDescriptor PropertyValue::Descriptor() const noexcept {
  return TypeDescriptor{m_descriptorTable, m_storageSize, m_traits, m_typeCode, m_typeCodeLength};
}

PropertyValue::PropertyValue(const PropertyValue& other)
    : m_descriptorTable(other.m_descriptorTable),
      m_storageSize(other.m_storageSize),
      m_traits(other.m_traits),
      m_typeCode(other.m_typeCode),
      m_typeCodeLength(other.m_typeCodeLength),
      m_tag(other.m_tag) {
  if (other.m_storage == nullptr) return;
  // The copy's storage is freed if element copying throws, and `m_storage` is set only on success,
  // so a failed copy leaves no storage to destroy.
  void* storage = AllocateStorage(m_storageSize);
  try {
    CopyValues(other.Descriptor(), storage, other.m_storage, 1);
  } catch (...) {
    std::free(storage);
    throw;
  }
  m_storage = storage;
}

PropertyValue::PropertyValue(PropertyValue&& other) noexcept { TakeFrom(other); }

PropertyValue& PropertyValue::operator=(const PropertyValue& other) {
  if (this != &other) {
    // The copy is made before `Reset`, so a throwing copy leaves this value unchanged.
    PropertyValue copy(other);
    Reset();
    TakeFrom(copy);
  }
  return *this;
}

PropertyValue& PropertyValue::operator=(PropertyValue&& other) noexcept {
  if (this != &other) {
    Reset();
    TakeFrom(other);
  }
  return *this;
}

PropertyValue::~PropertyValue() { Reset(); }

void PropertyValue::Reset() noexcept {
  if (m_storage != nullptr) {
    // Destroying elements before `free` lets strings or nested values inside the storage release
    // their own memory.
    DestroyValues(Descriptor(), m_storage, 1);
    std::free(m_storage);
  }
  m_descriptorTable = nullptr;
  m_storageSize = 0;
  m_traits = 0;
  m_typeCode = kCodeEmpty;
  m_typeCodeLength = 2;
  m_storage = nullptr;
  m_tag = kTagNone;
}

void PropertyValue::TakeFrom(PropertyValue& other) noexcept {
  // Each source field is reset to its empty-state value, so the moved-from value can be destroyed
  // or reused without freeing the moved storage twice.
  m_descriptorTable = std::exchange(other.m_descriptorTable, nullptr);
  m_storageSize = std::exchange(other.m_storageSize, 0);
  m_traits = std::exchange(other.m_traits, 0);
  m_typeCode = std::exchange(other.m_typeCode, kCodeEmpty);
  m_typeCodeLength = std::exchange(other.m_typeCodeLength, 2);
  m_storage = std::exchange(other.m_storage, nullptr);
  m_tag = std::exchange(other.m_tag, kTagNone);
}

std::optional<ResultCode> PropertyValue::AsResultCode() const noexcept {
  // A wrong tag, missing storage or storage under 4 bytes all give `nullopt` rather than reading
  // foreign bytes.
  if (m_tag != kTagResultCode || m_storage == nullptr || m_storageSize < 4) return std::nullopt;
  ResultCode code;
  // `memcpy` reads the bytes without relying on the storage's alignment or type.
  std::memcpy(&code, m_storage, 4);
  return code;
}

std::optional<std::uint32_t> PropertyValue::AsUint32() const noexcept {
  if (m_tag != kTagUint32 || m_storage == nullptr || m_storageSize < 4) return std::nullopt;
  std::uint32_t number;
  std::memcpy(&number, m_storage, 4);
  return number;
}

std::optional<std::uint64_t> PropertyValue::AsUint64() const noexcept {
  // Signed and unsigned 64-bit values are both returned as raw `uint64_t` bits.
  if ((m_tag != kTagInt64 && m_tag != kTagUint64) || m_storage == nullptr || m_storageSize < 8) {
    return std::nullopt;
  }
  std::uint64_t number;
  std::memcpy(&number, m_storage, 8);
  return number;
}

}  // namespace ulo::detail
