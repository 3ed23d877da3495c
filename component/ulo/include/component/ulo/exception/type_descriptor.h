#pragma once
// Self-describing types of exception property values: a small byte code tells how a value
// is copied and destroyed, so a property bag can hold values of any type.

#include <cstdint>

namespace ulo::detail {

// Traits byte of a type.
inline constexpr std::uint8_t kTraitNoDestruction = 1u << 2;
inline constexpr std::uint8_t kTraitByteCopy = 1u << 3;
// What the simple values (result codes, unsigned 32-bit numbers) carry: bits 1 to 4.
inline constexpr std::uint8_t kTraitsOfSimpleValue = 0x1E;

// Basic type tags (the byte after kind 1 in a byte code, and a property value's tag).
enum TypeTag : std::uint32_t {
  kTagNone = 0,
  kTagString8 = 7,
  kTagString16 = 8,
  kTagString32 = 9,
  kTagResultCode = 20,
  kTagUint32 = 21,
  kTagInt64 = 22,
  kTagUint64 = 23,
  kTagNestedValue = 32,
};

struct TypeDescriptor {
  const TypeDescriptor* table = nullptr;  // nested descriptors that kind 0 indexes
  std::uint32_t valueSize = 0;
  std::uint8_t traits = 0;
  const std::uint8_t* code = nullptr;
  std::uint32_t codeLength = 0;
};

// A number of the byte code: seven bits a byte, least significant group first, the top bit
// marking that another byte follows; at most five bytes, and a fifth byte with its top bit
// set reads as 0. Returns false when the code ends first.
bool ReadVarUint(const std::uint8_t*& cursor, const std::uint8_t* end, std::uint32_t& value) noexcept;

// Copy-constructs count values from source into raw storage at target. When a copy fails
// part way, the copies made so far are destroyed in reverse order and the failure
// propagates. Kinds this program never builds (4 to 11) throw std::invalid_argument.
void CopyValues(const TypeDescriptor& type, void* target, const void* source, std::uint32_t count);

// Destroys count values, last first; nothing for types that need no destruction.
void DestroyValues(const TypeDescriptor& type, void* values, std::uint32_t count) noexcept;

}  // namespace ulo::detail
