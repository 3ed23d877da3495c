/*
 * Checks the CRC-32 helper against fixed values, then the bit helpers. SetBitRange takes a first
 * bit and a count and numbers bits from the least significant bit of each byte upward. Bitmap
 * holds one bit per item in a byte buffer rounded up to whole bytes. Assign zeroes that buffer or
 * copies it from a source, and Adopt takes a vector whose size must match exactly; both refuse
 * oversized counts.
 */
#include <array>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "ft/bitmap.h"
#include "ft/crc32.h"

namespace fde::ft {
namespace {

// Reference values computed independently with zlib.crc32.
TEST(Crc32, MatchesTheStandardCheckValues) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  // An empty input gives 0, so a null pointer must be accepted when the length is zero.
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  EXPECT_EQ(Crc32("a", 1), 0xE8B7BE43u);
}

TEST(SetBitRange, SetsPartialAndWholeBytes) {
  std::array<std::uint8_t, 3> bytes{};
  // Bits 3 through 16: byte 0 gets bits 3..7 (0xF8), byte 1 is whole (0xFF), byte 2 gets only bit
  // 0 (0x01).
  SetBitRange(bytes.data(), 3, 14);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{0xF8, 0xFF, 0x01}));

  bytes = {0x00, 0x00, 0x00};
  // Starting on a byte boundary fills bytes 1 and 2 whole and leaves byte 0 alone.
  SetBitRange(bytes.data(), 8, 16);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{0x00, 0xFF, 0xFF}));

  bytes = {0x00, 0x00, 0x00};
  // A zero count changes nothing.
  SetBitRange(bytes.data(), 5, 0);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{}));
}

TEST(Bitmap, AssignBuildsZeroedOrCopiedMapsAndRefusesOverflow) {
  Bitmap map;
  // Ten bits round up to two bytes, and a null source leaves them zero.
  ASSERT_EQ(map.Assign(10, nullptr), 0);
  EXPECT_EQ(map.bit_count(), 10u);
  ASSERT_EQ(map.byte_count(), 2u);
  EXPECT_EQ(map.bytes()[0], 0);
  EXPECT_EQ(map.bytes()[1], 0);

  const std::uint8_t source[] = {0x21, 0x03};
  // 0x21 sets bits 0 and 5, and 0x03 in the second byte sets bits 8 and 9.
  ASSERT_EQ(map.Assign(12, source), 0);
  EXPECT_TRUE(map.IsSet(0));
  EXPECT_TRUE(map.IsSet(5));
  EXPECT_TRUE(map.IsSet(9));
  EXPECT_FALSE(map.IsSet(1));

  // The refused Assign keeps the earlier 12-bit map rather than leaving it half built.
  EXPECT_EQ(map.Assign(0xFFFFFFF9u, nullptr), ulo::result::kInvalidArgument);
  EXPECT_EQ(map.bit_count(), 12u);  // unchanged

  // Zero bits is allowed and gives an empty buffer.
  ASSERT_EQ(map.Assign(0, nullptr), 0);
  EXPECT_EQ(map.byte_count(), 0u);
}

TEST(Bitmap, AdoptTakesBytesOfExactlyTheMapsSize) {
  Bitmap map;
  ulo_px::vector_t<std::uint8_t> bytes;
  const std::uint8_t source[] = {0x21, 0x03, 0xFF};
  ASSERT_EQ(bytes.append(source, source + 3), 0);
  // Three bytes are not the two a 12-bit map has: refused, nothing taken.
  EXPECT_EQ(map.Adopt(12, std::move(bytes)), ulo::result::kInvalidSize);
  EXPECT_EQ(bytes.size(), 3u);  // NOLINT: a refused adoption leaves the bytes where they were
  EXPECT_EQ(map.bit_count(), 0u);
  // This refusal also leaves the bytes in place, so the next Adopt can still take them.
  EXPECT_EQ(map.Adopt(0xFFFFFFF9u, std::move(bytes)), ulo::result::kInvalidArgument);

  // Seventeen bits need three bytes, which matches. Bit 16 comes from the 0xFF in the third byte.
  ASSERT_EQ(map.Adopt(17, std::move(bytes)), 0);
  EXPECT_EQ(map.bit_count(), 17u);
  EXPECT_EQ(map.byte_count(), 3u);
  EXPECT_TRUE(map.IsSet(0));
  EXPECT_TRUE(map.IsSet(9));
  EXPECT_FALSE(map.IsSet(1));
  EXPECT_TRUE(map.IsSet(16));
}

TEST(Bitmap, MoveLeavesTheSourceEmpty) {
  Bitmap a;
  ASSERT_EQ(a.Assign(20, nullptr), 0);
  Bitmap b;
  b = std::move(a);
  EXPECT_EQ(b.bit_count(), 20u);
  EXPECT_EQ(a.bit_count(), 0u);  // NOLINT: a moved-from map is empty by design
  EXPECT_EQ(a.byte_count(), 0u);
}

}  // namespace
}  // namespace fde::ft
