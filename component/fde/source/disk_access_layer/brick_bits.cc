/*
 * Range checks, fills, counts and run lengths over a brick bitmap. Range ends are computed in 64
 * bits, so first + count near 2^32 cannot wrap. Setting a range is handed to ft::SetBitRange,
 * while clearing is done here with the same three-phase walk used by AllEqual and RunLength.
 */
#include "disk_access_layer/brick_bits.h"

#include <bit>
#include <cstring>

#include "ft/bitmap.h"

namespace fde::disk_access_layer::bits {

bool AllEqual(const std::uint8_t* bits, std::uint32_t first, std::uint32_t count, bool value) noexcept {
  const std::uint8_t whole = value ? 0xFF : 0x00;
  std::uint64_t i = first;
  // For example, first 0xFFFFFFF0 and count 0x20 give end 0x100000010 rather than a wrapped 0x10,
  // which would make the loops skip the range.
  const std::uint64_t end = std::uint64_t{first} + count;
  for (; i < end && i % 8 != 0; ++i)
    if (Get(bits, static_cast<std::uint32_t>(i)) != value) return false;
  for (; i + 8 <= end; i += 8)
    if (bits[i / 8] != whole) return false;
  for (; i < end; ++i)
    if (Get(bits, static_cast<std::uint32_t>(i)) != value) return false;
  return true;
}

void Fill(std::uint8_t* bits, std::uint32_t first, std::uint32_t count, bool value) noexcept {
  if (value) {
    ft::SetBitRange(bits, first, count);
    return;
  }
  std::uint64_t i = first;
  const std::uint64_t end = std::uint64_t{first} + count;
  for (; i < end && i % 8 != 0; ++i) Put(bits, static_cast<std::uint32_t>(i), false);
  for (; i + 8 <= end; i += 8) bits[i / 8] = 0;
  for (; i < end; ++i) Put(bits, static_cast<std::uint32_t>(i), false);
}

std::uint64_t CountSet(const std::uint8_t* bits, std::uint32_t count) noexcept {
  std::uint64_t set = 0;
  std::uint32_t i = 0;
  // Testing count - i >= 32 rather than i + 32 <= count cannot overflow. memcpy reads four bytes
  // with no alignment need, and popcount does not depend on byte order because every bit of the
  // word lies inside the range.
  for (; count - i >= 32; i += 32) {
    std::uint32_t word;
    std::memcpy(&word, bits + i / 8, sizeof word);
    set += static_cast<std::uint64_t>(std::popcount(word));
  }
  for (; i < count; ++i) set += Get(bits, i) ? 1 : 0;
  return set;
}

std::uint32_t RunLength(const std::uint8_t* bits, std::uint32_t start, std::uint32_t end, bool value) noexcept {
  const std::uint8_t whole = value ? 0xFF : 0x00;
  std::uint32_t i = start;
  for (; i < end && i % 8 != 0; ++i)
    if (Get(bits, i) != value) return i - start;
  // A byte that is not all `value` only ends the byte loop. The bit loop below then finds the
  // exact mismatching bit inside it.
  for (; i < end && end - i >= 8; i += 8)
    if (bits[i / 8] != whole) break;
  for (; i < end; ++i)
    if (Get(bits, i) != value) return i - start;
  // Reaching this line means every bit matched. When start >= end no loop runs, and this yields 0
  // instead of a wrapped difference.
  return start < end ? end - start : 0;
}

}  // namespace fde::disk_access_layer::bits
