/*
 * Copies and destroys arrays of values that are described at run time by a `TypeDescriptor`. The
 * byte code starts with a kind: kind 0 is an index into the descriptor table, kind 1 is a basic
 * tag, kind 2 is opaque, and kind 3 is a nested element type read through `ReadVarUint`.
 * `CopyValues` and `DestroyValues` handle the array level and the traits flags, and they dispatch
 * each element to `CopyOneByKind` or `DestroyOneByKind`, which can recurse back into them for
 * table entries and structures.
 */
#include "component/ulo/exception/type_descriptor.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "component/ulo/exception/property_value.h"
#include "component/ulo/types/string.h"

namespace ulo::detail {
namespace {

enum Kind : std::uint8_t {
  kKindTableEntry = 0,
  kKindBasic = 1,
  kKindOpaque = 2,
  kKindStructure = 3,
};

std::byte* At(void* values, std::uint32_t index, std::uint32_t size) {
  // The offset is computed in `size_t`, so `index · size` cannot wrap at 32 bits.
  return static_cast<std::byte*>(values) + std::size_t{index} * size;
}
const std::byte* At(const void* values, std::uint32_t index, std::uint32_t size) {
  return static_cast<const std::byte*>(values) + std::size_t{index} * size;
}

template <class T>
void CopyOne(void* target, const void* source) {
  ::new (target) T(*static_cast<const T*>(source));
}
template <class T>
void DestroyOne(void* value) noexcept {
  static_cast<T*>(value)->~T();
}

// A nested descriptor inside a byte code: traits byte, value size, and its own byte code
// up to the end of the enclosing byte code.
bool ReadNested(const TypeDescriptor& outer, const std::uint8_t* cursor, const std::uint8_t* end,
                TypeDescriptor& nested) noexcept {
  if (cursor == end) return false;
  // The nested type uses the outer table, so table indices keep working at every depth.
  nested.table = outer.table;
  nested.traits = *cursor++;
  if (!ReadVarUint(cursor, end, nested.valueSize)) return false;
  nested.code = cursor;
  // The nested code runs to the end of the outer code; nothing may follow it.
  nested.codeLength = static_cast<std::uint32_t>(end - cursor);
  return true;
}

void CopyOneByKind(const TypeDescriptor& type, void* target, const void* source) {
  if (type.codeLength == 0) throw std::invalid_argument("empty type descriptor");
  const std::uint8_t* end = type.code + type.codeLength;
  switch (type.code[0]) {
    case kKindTableEntry:
      if (type.codeLength < 2 || type.table == nullptr) throw std::invalid_argument("bad table index");
      // `code[1]` is the index into the descriptor table, and that entry copies exactly one
      // element.
      CopyValues(type.table[type.code[1]], target, source, 1);
      return;
    case kKindBasic:
      if (type.codeLength < 2) throw std::invalid_argument("bad basic type");
      switch (type.code[1]) {
        case kTagString8: CopyOne<types::basic_string_t<char>>(target, source); return;
        case kTagString16: CopyOne<types::basic_string_t<char16_t>>(target, source); return;
        case kTagString32: CopyOne<types::basic_string_t<char32_t>>(target, source); return;
        case kTagNestedValue: CopyOne<PropertyValue>(target, source); return;
        // Any other basic tag is treated as plain bytes of `valueSize`.
        default: std::memcpy(target, source, type.valueSize); return;
      }
    case kKindOpaque:
      // Opaque kinds are not copied, so the target bytes are left as they were.
      return;
    case kKindStructure: {
      TypeDescriptor nested;
      if (!ReadNested(type, type.code + 1, end, nested) || nested.valueSize == 0) {
        throw std::invalid_argument("bad structure");
      }
      // The element count is the outer size divided by the element size; for example, a 16-byte
      // structure of 4-byte elements copies 4 of them.
      CopyValues(nested, target, source, type.valueSize / nested.valueSize);
      return;
    }
    default:
      throw std::invalid_argument("unsupported type descriptor");
  }
}

void DestroyOneByKind(const TypeDescriptor& type, void* value) noexcept {
  // Descriptors too short to decode are skipped, because destruction must never throw.
  if (type.codeLength < 2) return;
  const std::uint8_t* end = type.code + type.codeLength;
  switch (type.code[0]) {
    case kKindTableEntry:
      if (type.table != nullptr) DestroyValues(type.table[type.code[1]], value, 1);
      return;
    case kKindBasic:
      switch (type.code[1]) {
        case kTagString8: DestroyOne<types::basic_string_t<char>>(value); return;
        case kTagString16: DestroyOne<types::basic_string_t<char16_t>>(value); return;
        case kTagString32: DestroyOne<types::basic_string_t<char32_t>>(value); return;
        case kTagNestedValue: DestroyOne<PropertyValue>(value); return;
        default: return;
      }
    case kKindStructure: {
      TypeDescriptor nested;
      if (ReadNested(type, type.code + 1, end, nested) && nested.valueSize != 0) {
        DestroyValues(nested, value, type.valueSize / nested.valueSize);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

bool ReadVarUint(const std::uint8_t*& cursor, const std::uint8_t* end, std::uint32_t& value) noexcept {
  value = 0;
  // Little-endian base-128: each byte adds 7 bits, and a clear top bit ends the number. Example:
  // bytes 0x96 0x01 give 0x16 | (1 << 7) = 150.
  for (int i = 0; i < 5; ++i) {
    // Running out of input before the last byte fails, and the cursor is left past the bytes
    // already read.
    if (cursor == end) return false;
    const std::uint8_t byte = *cursor++;
    if (i == 4) {
      if (byte & 0x80u) value = 0;
      else value |= static_cast<std::uint32_t>(byte) << 28;
      return true;
    }
    value |= static_cast<std::uint32_t>(byte & 0x7Fu) << (7 * i);
    if ((byte & 0x80u) == 0) return true;
  }
  return true;
}

void CopyValues(const TypeDescriptor& type, void* target, const void* source, std::uint32_t count) {
  if (count == 0) return;
  // Types with the byte-copy trait are copied with one `memcpy` and never reach the per-kind code.
  if (type.traits & kTraitByteCopy) {
    std::memcpy(target, source, std::size_t{count} * type.valueSize);
    return;
  }
  std::uint32_t done = 0;
  try {
    for (; done < count; ++done) {
      CopyOneByKind(type, At(target, done, type.valueSize), At(source, done, type.valueSize));
    }
  } catch (...) {
    // If an element's copy throws, the elements already built are destroyed in reverse order
    // before the exception propagates, so the target holds no live values.
    while (done > 0) {
      --done;
      DestroyValues(type, At(target, done, type.valueSize), 1);
    }
    throw;
  }
}

void DestroyValues(const TypeDescriptor& type, void* values, std::uint32_t count) noexcept {
  // The no-destruction trait skips the loop, so trivially destructible arrays cost nothing.
  if (type.traits & kTraitNoDestruction) return;
  // Elements are destroyed last to first, which mirrors the construction order in `CopyValues`.
  for (std::uint32_t i = count; i > 0; --i) {
    DestroyOneByKind(type, At(values, i - 1, type.valueSize));
  }
}

}  // namespace ulo::detail
