/*
 * Checks how ResizeBytes treats a SecureByteVector. Growth past capacity uses a rule of its own,
 * shrinking keeps the memory block, bytes exposed by regrowth read as zero, and a resize that is
 * too large is refused without touching the contents.
 */
#include "crypto/secure_vector.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fde::crypto::test {
namespace {

// The expected new capacity is the larger of the request and capacity plus half. From 10, growing
// to 11 gives 10 + 5 = 15. From 4, growing to 14 gives 14, because 4 + 2 = 6 is too small.
TEST(SecureByteVector, GrowsByHalfItsCapacity) {
  SecureByteVector ten;
  ASSERT_EQ(ten.reserve(10), 0);
  ASSERT_EQ(ResizeBytes(ten, 10), 0);
  ASSERT_EQ(ten.capacity(), 10u);
  ASSERT_EQ(ResizeBytes(ten, 11), 0);
  EXPECT_EQ(ten.capacity(), 15u);

  SecureByteVector four;
  ASSERT_EQ(four.reserve(4), 0);
  ASSERT_EQ(ResizeBytes(four, 4), 0);
  ASSERT_EQ(ResizeBytes(four, 14), 0);
  EXPECT_EQ(four.capacity(), 14u);
}

// After shrinking to 3, growing back to 8 must not bring back the old 04..08; the test expects
// zeros there.
TEST(SecureByteVector, ShrinkingAndGrowingAgainGivesZeros) {
  SecureByteVector vector = Make<SecureByteVector>(Hex("0102030405060708"));
  const unsigned char* block = vector.data();
  ASSERT_EQ(ResizeBytes(vector, 3), 0);
  EXPECT_EQ(vector.data(), block) << "shrinking keeps the block";
  EXPECT_EQ(ToBytes(vector), Hex("010203"));
  ASSERT_EQ(ResizeBytes(vector, 8), 0);
  EXPECT_EQ(ToBytes(vector), Hex("0102030000000000"));
}

// The request is 16 + 0xFFFFFFF0 bytes. It must fail with this code and leave all 16 bytes of 0xAB
// in place.
TEST(SecureByteVector, OversizedGrowthIsRefusedAndChangesNothing) {
  SecureByteVector vector = Make<SecureByteVector>(Bytes(16, 0xAB));
  EXPECT_EQ(ResizeBytes(vector, 16 + std::size_t{0xFFFFFFF0u}), static_cast<std::int32_t>(0x80000041));
  EXPECT_EQ(ToBytes(vector), Bytes(16, 0xAB));
}

}  // namespace
}  // namespace fde::crypto::test
