/*
 * Big-endian integers and byte runs are packed into, or unpacked from, a {current, end} cursor.
 * CursorOver builds the cursor over a whole buffer. detail::CheckRoom guards each single write or
 * read. PackValues and UnpackValues chain the integer overloads by recursion, one value per step,
 * and each value's width comes from its static type, uint8_t or uint16_t. In a chain, values
 * handled before a failing one stay written or read, and the cursor stays past them.
 */
#pragma once
// Big-endian packing and unpacking on a cursor over a buffer the caller has already
// sized exactly. The room check comes first: on failure nothing is written or read
// and the cursor stays where it was.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/secure_vector.h"

namespace fde::access_recovery {


// {current, end}; packing writes at current, unpacking reads at current, both advance it.
template <class Byte>
struct BasicCursor {
  Byte* current = nullptr;
  Byte* end = nullptr;

  // A cursor with both pointers null reports 0 remaining.
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end - current); }
};
using PackCursor = BasicCursor<unsigned char>;
using UnpackCursor = BasicCursor<const unsigned char>;

// V must offer data() and size(). The cursor spans the buffer's current size, so the buffer has to
// be resized to the exact message length beforehand.
template <class V>
PackCursor CursorOver(V& buffer) noexcept {
  return PackCursor{buffer.data(), buffer.data() + buffer.size()};
}
inline UnpackCursor CursorOver(fde::crypto::ByteRange bytes) noexcept {
  return UnpackCursor{bytes.data, bytes.data + bytes.size};
}

namespace detail {

template <class Byte>
ulo::ResultCode CheckRoom(ulo::ITracer* tracer, const BasicCursor<Byte>& cursor, std::size_t needed) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::detail::CheckRoom", tracer);
  // A null cursor passes only when nothing is needed, and the message then reports 0 bytes
  // available instead of dereferencing anything.
  if (cursor.current == nullptr ? needed != 0 : cursor.remaining() < needed) {
    return fn.Fail(ulo::result::kBufferTooSmall) << "Buffer too small: " << (cursor.current == nullptr ? 0 : cursor.remaining())
                                    << " bytes, required: " << needed << " bytes";
  }
  return ulo::result::kNoError;
}

inline ulo::ResultCode Pack(ulo::ITracer* tracer, PackCursor& cursor, std::uint8_t value) noexcept {
  if (const auto rc = CheckRoom(tracer, cursor, 1); ulo::Failed(rc)) return rc;
  *cursor.current++ = value;
  return ulo::result::kNoError;
}

// High byte first: 0x1234 becomes 0x12 then 0x34.
inline ulo::ResultCode Pack(ulo::ITracer* tracer, PackCursor& cursor, std::uint16_t value) noexcept {
  if (const auto rc = CheckRoom(tracer, cursor, 2); ulo::Failed(rc)) return rc;
  *cursor.current++ = static_cast<unsigned char>(value >> 8);
  *cursor.current++ = static_cast<unsigned char>(value);
  return ulo::result::kNoError;
}

inline ulo::ResultCode Unpack(ulo::ITracer* tracer, UnpackCursor& cursor, std::uint8_t& value) noexcept {
  if (const auto rc = CheckRoom(tracer, cursor, 1); ulo::Failed(rc)) return rc;
  value = *cursor.current++;
  return ulo::result::kNoError;
}

inline ulo::ResultCode Unpack(ulo::ITracer* tracer, UnpackCursor& cursor, std::uint16_t& value) noexcept {
  if (const auto rc = CheckRoom(tracer, cursor, 2); ulo::Failed(rc)) return rc;
  // Both bytes are read before current advances, so bytes 0x12, 0x34 give 0x1234.
  value = static_cast<std::uint16_t>((cursor.current[0] << 8) | cursor.current[1]);
  cursor.current += 2;
  return ulo::result::kNoError;
}

}  // namespace detail

// The bytes of [first, last).
inline ulo::ResultCode Pack(ulo::ITracer* tracer, PackCursor& cursor, const unsigned char* first,
                            const unsigned char* last) noexcept {
  // first must not lie after last, or the difference wraps into a huge size that CheckRoom then
  // rejects.
  const auto size = static_cast<std::size_t>(last - first);
  if (const auto rc = detail::CheckRoom(tracer, cursor, size); ulo::Failed(rc)) return rc;
  for (; first != last; ++first) *cursor.current++ = *first;
  return ulo::result::kNoError;
}
inline ulo::ResultCode Pack(ulo::ITracer* tracer, PackCursor& cursor, fde::crypto::ByteRange bytes) noexcept {
  return Pack(tracer, cursor, bytes.begin(), bytes.end());
}

// Several values in argument order, stopping at the first failure.
template <class First, class Second, class... Rest>
ulo::ResultCode PackValues(ulo::ITracer* tracer, PackCursor& cursor, First first, Second second,
                           Rest... rest) noexcept {
  // Overload resolution on First picks the 8-bit or 16-bit writer, so callers cast each value to
  // its wire width.
  if (const auto rc = detail::Pack(tracer, cursor, first); ulo::Failed(rc)) return rc;
  // The base case consumes the last two values together.
  if constexpr (sizeof...(Rest) == 0) {
    return detail::Pack(tracer, cursor, second);
  } else {
    return PackValues(tracer, cursor, second, rest...);
  }
}

// n bytes into `out`, replacing its contents (plain or secure vector).
template <class Traits>
ulo::ResultCode Unpack(ulo::ITracer* tracer, UnpackCursor& cursor, std::size_t n,
                       ulo_px::vector_t<unsigned char, Traits>& out) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::Unpack", tracer);
  if (const auto rc = detail::CheckRoom(tracer, cursor, n); ulo::Failed(rc)) return rc;
  // The bytes go to a temporary first, and the cursor advances and out is replaced only after the
  // copy succeeds, so an allocation failure leaves both untouched.
  ulo_px::vector_t<unsigned char, Traits> temporary;
  if (const auto rc = fde::crypto::CopyBytes(cursor.current, cursor.current + n, temporary); ulo::Failed(rc)) {
    return fn.Fail(rc) << "Failed to allocate " << n << " bytes";
  }
  cursor.current += n;
  out = std::move(temporary);
  return ulo::result::kNoError;
}

// Several values in argument order, stopping at the first failure.
template <class First, class Second, class... Rest>
ulo::ResultCode UnpackValues(ulo::ITracer* tracer, UnpackCursor& cursor, First& first, Second& second,
                             Rest&... rest) noexcept {
  if (const auto rc = detail::Unpack(tracer, cursor, first); ulo::Failed(rc)) return rc;
  if constexpr (sizeof...(Rest) == 0) {
    return detail::Unpack(tracer, cursor, second);
  } else {
    return UnpackValues(tracer, cursor, second, rest...);
  }
}

}  // namespace fde::access_recovery
