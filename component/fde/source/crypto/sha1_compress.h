#pragma once
// SHA-1's block function in two builds: the portable one and one on the x86 SHA
// extensions. DigestContext picks one per process; both are reachable here so the
// tests can hold them against each other.

#include <cstddef>
#include <cstdint>

namespace fde::crypto {

// Runs `blocks` 64-byte blocks from `data` through the chaining words `state`.
using Sha1CompressFunction = void (*)(std::uint32_t state[5], const std::uint8_t* data,
                                      std::size_t blocks) noexcept;

void Sha1CompressPortable(std::uint32_t state[5], const std::uint8_t* data,
                          std::size_t blocks) noexcept;

// True when this processor runs the SHA extensions (and the SSSE3/SSE4.1
// instructions around them); always false off x86.
bool Sha1ShaExtensionsAvailable() noexcept;

// Only to be called when Sha1ShaExtensionsAvailable() is true.
void Sha1CompressShaExtensions(std::uint32_t state[5], const std::uint8_t* data,
                               std::size_t blocks) noexcept;

// The fastest block function this processor runs, chosen once.
Sha1CompressFunction Sha1Compress() noexcept;

}  // namespace fde::crypto
