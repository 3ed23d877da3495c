#pragma once
// Overflow-safe 64-bit helpers for size and offset computations on data read from disk.

#include <cstdint>

namespace fde::numeric {

// Stores a + b and returns true when the sum has no carry out of 64 bits; else false and
// `sum` is untouched.
constexpr bool TryAdd(std::uint64_t a, std::uint64_t b, std::uint64_t* sum) noexcept {
  const std::uint64_t result = a + b;
  if (result < a) return false;
  *sum = result;
  return true;
}

constexpr bool Less(std::uint64_t a, std::uint64_t b) noexcept { return a < b; }

// The smaller value; the second when they are equal.
constexpr std::uint64_t Min(std::uint64_t a, std::uint64_t b) noexcept { return a < b ? a : b; }

// The larger value; the first when they are equal.
constexpr std::uint64_t Max(std::uint64_t a, std::uint64_t b) noexcept { return a < b ? b : a; }

// `alignment` is a power of two.
constexpr bool IsAligned(std::uint64_t value, std::uint64_t alignment) noexcept {
  return (value & (alignment - 1)) == 0;
}

// Stores the value and returns true when its high 32 bits are 0; else false, out untouched.
constexpr bool TryNarrowToUint32(std::uint64_t value, std::uint32_t* out) noexcept {
  if ((value >> 32) != 0) return false;
  *out = static_cast<std::uint32_t>(value);
  return true;
}

// The index of the highest set bit: floor(log2 value), and 0 for 0 and for 1. A binary
// search over ever narrower masks of what remains.
constexpr std::uint8_t FloorLog2(std::uint64_t value) noexcept {
  std::uint8_t result = 0;
  if ((value & 0xFFFFFFFF00000000ull) != 0) value >>= 32, result += 32;
  if ((value & 0xFFFF0000u) != 0) value >>= 16, result += 16;
  if ((value & 0xFF00u) != 0) value >>= 8, result += 8;
  if ((value & 0xF0u) != 0) value >>= 4, result += 4;
  if ((value & 0xCu) != 0) value >>= 2, result += 2;
  if ((value & 0x2u) != 0) result += 1;
  return result;
}

}  // namespace fde::numeric
