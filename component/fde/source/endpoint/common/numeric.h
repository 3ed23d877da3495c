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

}  // namespace fde::numeric
