// Helpers of the facade tests: the real crypto module with a tracer, a clock, and byte
// strings from hex and patterns.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "auth/core/common/test/auth_test_support.h"
#include "auth/core/common/test/system_utils_double.h"
#include "auth/facade/types/value_types.h"

namespace fde::auth::facade::test {

using core::test::Bytes;
using core::test::FixedClock;
using core::test::Hex;
using core::test::Make;
using core::test::ToBytes;
using core::test::ToHex;

inline Bytes Counting(std::size_t size, unsigned char first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

template <class V>
Bytes Std(const V& vector) {
  return Bytes(vector.data(), vector.data() + vector.size());
}

// DRBG parameters of the given sizes, filled with counting bytes from `first`.
inline DrbgParams Params(std::size_t entropy = 64, std::size_t nonce = 16, std::size_t personalization = 4,
                         unsigned char first = 1) {
  DrbgParams params;
  params.entropy = Make<SecureByteVector>(Counting(entropy, first));
  params.nonce = Make<SecureByteVector>(Counting(nonce, static_cast<unsigned char>(first + 100)));
  params.personalization = Make<SecureByteVector>(Counting(personalization, static_cast<unsigned char>(first + 200)));
  return params;
}

class FacadeTest : public fde::crypto::test::RealModuleTest {
 protected:
  std::shared_ptr<ISystemUtils> clock = std::make_shared<FixedClock>();
};

}  // namespace fde::auth::facade::test
