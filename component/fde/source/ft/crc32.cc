/*
 * Computes the table-driven CRC-32. MakeTable builds, at compile time, the 256 values that each
 * byte contributes, and Crc32 folds the input into the running value one byte per step.
 */
#include "ft/crc32.h"

#include <array>

namespace fde::ft {
namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() noexcept {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32(const void* bytes, std::uint32_t length) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t crc = 0xFFFFFFFFu;
  // The low byte of crc XOR input selects the table entry.
  for (std::uint32_t i = 0; i < length; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace fde::ft
