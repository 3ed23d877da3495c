/*
 * Brings the crypto test helpers' byte types and converters into the access-recovery test
 * namespace; Code casts a raw 32-bit value to a result code for comparisons.
 */
#pragma once
// Names shared by the access-recovery tests.

#include <cstdint>

#include "crypto/test/test_support.h"

namespace fde::access_recovery::test {

using fde::crypto::ByteRange;
using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;
using fde::crypto::test::Bytes;
using fde::crypto::test::Hex;
using fde::crypto::test::Make;
using fde::crypto::test::ToBytes;

constexpr ulo::ResultCode Code(std::uint32_t value) { return static_cast<ulo::ResultCode>(value); }

}  // namespace fde::access_recovery::test
