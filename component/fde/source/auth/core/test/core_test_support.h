// Helpers of the auth core tests: the crypto tests' byte helpers, tracer and module fixtures.
#pragma once

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "crypto/test/test_support.h"

namespace fde::auth::core::test {

using fde::crypto::test::Bytes;
using fde::crypto::test::Hex;
using fde::crypto::test::Make;
using fde::crypto::test::Text;
using fde::crypto::test::ToBytes;
using fde::crypto::test::ToHex;

// n bytes counting up from `first`.
inline Bytes Counting(std::size_t n, std::uint8_t first = 0) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

inline SecureByteVector Secure(const Bytes& bytes) { return Make<SecureByteVector>(bytes); }

}  // namespace fde::auth::core::test
