// HMAC_DRBG with SHA-256; other entries draw their randomness from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto_module/export_table.h"

namespace crypto_module {

// Largest request of one generate call: 2^19 bits.
inline constexpr std::uint32_t kDrbgMaxRequest = 1u << 16;

// Fills `output` from the generator named by `drbg` (no additional input).
// kCmBadArgument when the handle is no generator or the generator is spent.
CmResult DrawFromDrbg(CmHandle drbg, std::uint8_t* output, std::size_t count);

// True when `drbg` names a live generator.
bool IsDrbg(CmHandle drbg);

}  // namespace crypto_module
