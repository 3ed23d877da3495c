#pragma once
// Bit ranges of a brick bitmap: bit i is bit (i mod 8), least significant first, of byte
// i / 8. Ranges are walked bit by bit in partly covered bytes and a byte at a time inside.

#include <cstdint>

namespace fde::disk_access_layer::bits {

inline bool Get(const std::uint8_t* bits, std::uint32_t i) noexcept { return ((bits[i / 8] >> (i % 8)) & 1) != 0; }
inline void Put(std::uint8_t* bits, std::uint32_t i, bool value) noexcept {
  const auto mask = static_cast<std::uint8_t>(1u << (i % 8));
  bits[i / 8] = value ? static_cast<std::uint8_t>(bits[i / 8] | mask) : static_cast<std::uint8_t>(bits[i / 8] & ~mask);
}

// Every bit of [first, first + count) equals `value`; true for an empty range.
bool AllEqual(const std::uint8_t* bits, std::uint32_t first, std::uint32_t count, bool value) noexcept;
// Sets or clears [first, first + count).
void Fill(std::uint8_t* bits, std::uint32_t first, std::uint32_t count, bool value) noexcept;
// How many of the first `count` bits are set; never looks past bit count - 1.
std::uint64_t CountSet(const std::uint8_t* bits, std::uint32_t count) noexcept;
// How many bits from `start` up to (not including) `end` equal `value` before the first that
// does not; 0 when start >= end.
std::uint32_t RunLength(const std::uint8_t* bits, std::uint32_t start, std::uint32_t end, bool value) noexcept;

}  // namespace fde::disk_access_layer::bits
