#pragma once
// Explicit big-endian stores and loads of the audit blob's integers.

#include <cstddef>
#include <cstdint>

namespace fde::audit::v10 {

template <class T>
constexpr void StoreBigEndian(std::uint8_t* out, T value) noexcept {
  for (std::size_t i = sizeof(T); i != 0; --i) {
    out[i - 1] = static_cast<std::uint8_t>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
}

template <class T>
constexpr T LoadBigEndian(const std::uint8_t* in) noexcept {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[i]);
  return value;
}

}  // namespace fde::audit::v10
