// HMAC-SHA-256 over OpenSSL's EVP_MAC, shared by the MAC contexts and the DRBG.
#pragma once

#include <cstdint>

#include "openssl_util.h"

namespace crypto_module {

inline constexpr std::uint32_t kSha256Size = 32;

class HmacSha256 {
 public:
  // An empty key is a valid HMAC key (it is padded with zeros like any short key).
  // Calling it again starts a new message under the new key in the same context:
  // the algorithm is fetched and the context built only the first time.
  bool Init(const std::uint8_t* key, std::size_t keyLength);
  bool Update(const std::uint8_t* data, std::size_t length);
  // Writes 32 bytes; the context itself stays usable (it finishes a copy).
  bool Finish(std::uint8_t* output) const;
  // Writes 32 bytes from the context itself, without the copy; the next message
  // needs Init again.
  bool FinishMessage(std::uint8_t* output);

 private:
  MacCtxPtr context_;
};

}  // namespace crypto_module
