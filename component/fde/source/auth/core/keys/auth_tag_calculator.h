#pragma once
// The authentication tag of the stored authentication data: HMAC-SHA-256 (the module's
// MAC 3, 0, 256) under the 32-byte master key over exactly the serialized insensitive
// data. Only a party that unwrapped the master key can check the data or write data
// that passes the check.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

inline constexpr std::size_t AuthTagKeySize = 32;
inline constexpr std::size_t AuthTagSize = 32;

class AuthTagCalculator {
 public:
  // The 32-byte tag of [data, data + length) under `key` (exactly 32 bytes, else
  // 0x80000046 before any MAC exists). `tag` is replaced only on success.
  static ulo::ResultCode Calculate(const SecureByteVector& key, const unsigned char* data, std::uint32_t length,
                                   ByteVector& tag) noexcept;
};

}  // namespace fde::auth::core
