// Encryption paddings built from a seed the caller supplies, so that the
// randomness of every ciphertext comes from the caller's generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto_module {

inline constexpr std::size_t kOaepSeedSize = 32;  // SHA-256 output

// Largest message OAEP-SHA-256 can carry in a modulus of k bytes.
inline std::size_t OaepCapacity(std::size_t k) { return k >= 66 ? k - 66 : 0; }

// EME-OAEP with SHA-256, MGF1-SHA-256 and an empty label into the k-byte
// `encoded`; `seed` has kOaepSeedSize bytes. False when OpenSSL fails.
bool EncodeOaepSha256(const std::uint8_t* message, std::size_t messageLength,
                      const std::uint8_t* seed, std::uint8_t* encoded, std::size_t k);

// EME-PKCS1-v1_5: 00 02 PS 00 M, PS being the first k - 3 - messageLength seed
// bytes with every zero byte replaced by 0x01 (PS must hold no zero).
void EncodePkcs1V15(const std::uint8_t* message, std::size_t messageLength,
                    const std::uint8_t* seed, std::uint8_t* encoded, std::size_t k);

}  // namespace crypto_module
