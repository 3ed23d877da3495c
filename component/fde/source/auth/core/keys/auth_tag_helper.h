#pragma once
// The two uses of the authentication tag: computing it for data about to be stored, and
// validating a stored tag once the master key is unwrapped.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class AuthTagHelper {
 public:
  // As AuthTagCalculator::Calculate.
  static ulo::ResultCode Calculate(const SecureByteVector& key, const unsigned char* data, std::uint32_t length,
                                   ByteVector& tag) noexcept;
  // 0 when `expected` is the tag of the data; 0xA0221030 otherwise, a stored tag of any
  // length but 32 included. The comparison takes the same time wherever the tags differ.
  static ulo::ResultCode Validate(const SecureByteVector& key, const unsigned char* data, std::uint32_t length,
                                  const ByteVector& expected) noexcept;
};

}  // namespace fde::auth::core
