// Little-endian integers of the module's blobs.
#pragma once

#include <cstdint>

namespace crypto_module {

// Stores the lowest byte first: 0x01020304 becomes 04 03 02 01 in out[0..3].
inline void PutLe32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reverses PutLe32; the caller must ensure four readable bytes.
inline std::uint32_t GetLe32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

}  // namespace crypto_module
