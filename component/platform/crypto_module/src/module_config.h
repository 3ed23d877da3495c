// Settings made through CmSetConfig; they apply to objects created afterwards.
#pragma once

#include <cstdint>

namespace crypto_module {

// The standard HMAC_DRBG reseed interval (2^48 generate requests).
inline constexpr std::uint64_t kStandardReseedLimit = std::uint64_t{1} << 48;

bool DeterministicDrbgRequested();
void RequestDeterministicDrbg(bool deterministic);
std::uint64_t DrbgReseedLimit();
void SetDrbgReseedLimit(std::uint64_t limit);

}  // namespace crypto_module
