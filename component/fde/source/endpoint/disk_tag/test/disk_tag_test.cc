/*
 * Tests the metafile location's validity rules case by case and the exact bytes BuildDiskTag lays
 * out. It checks the round trip through FromBytes and the accessors, that refused builds leave the
 * output tag unchanged, and that corrupting the magic, the id or the location each makes a tag
 * invalid.
 */
#include "endpoint/disk_tag/disk_tag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace fde::mbr {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

MetafileLocation Location(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint32_t size) {
  MetafileLocation location;
  location.offsets = {a, b, c};
  location.size = size;
  return location;
}

TEST(MetafileLocationTest, Validity) {
  struct Case {
    const char* name;
    MetafileLocation location;
    bool valid;
  };
  // In "replicas 2 and 3 overlap", [3 MiB, 3 MiB + 1024) and [3 MiB + 512, ...) share 512 bytes.
  // In "extent wraps", max - 511 is 2^64 - 512: non-zero and a multiple of 512, so only adding the
  // 1 MiB size, which runs past 2^64, can reject it.
  const Case cases[] = {
      {"adjacent replicas", Location(kMiB, 2 * kMiB, 3 * kMiB, kMiB), true},
      {"size 0", Location(kMiB, 2 * kMiB, 3 * kMiB, 0), false},
      {"size not a multiple of 512", Location(kMiB, 2 * kMiB, 3 * kMiB, 1000), false},
      {"replicas 1 and 2 overlap", Location(kMiB, kMiB + kMiB / 2, 3 * kMiB, kMiB), false},
      {"replicas 1 and 3 overlap", Location(3 * kMiB, kMiB, 3 * kMiB, 512), false},
      {"replicas 2 and 3 overlap", Location(kMiB, 3 * kMiB, 3 * kMiB + 512, 1024), false},
      {"offset 1 is 0", Location(0, 2 * kMiB, 3 * kMiB, kMiB), false},
      {"offset 2 is 0", Location(kMiB, 0, 3 * kMiB, kMiB), false},
      {"offset 3 is 0", Location(kMiB, 2 * kMiB, 0, kMiB), false},
      {"offset not aligned", Location(kMiB, 2 * kMiB + 1, 3 * kMiB, kMiB), false},
      {"extent wraps", Location(kMiB, 2 * kMiB, std::numeric_limits<std::uint64_t>::max() - 511, kMiB),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.location.IsValid(), c.valid) << c.name;
}

TEST(BuildDiskTagTest, LaysOutMagicIdAndLocation) {
  DiskId id{};
  // Id bytes 0xA0 through 0xAF, so the expected bytes show the id copied in stored order.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
  const MetafileLocation location = Location(0x100000, 0x200000, 0x300000, 0x10000);
  DiskTag tag;
  ASSERT_EQ(BuildDiskTag(id, location, &tag), 0);
  // Each offset is 8 little-endian bytes, so 0x100000 appears as 00 00 10 00 .... The size 0x10000
  // is 4 bytes: 00 00 01 00.
  const std::uint8_t expected[DiskTag::kSize] = {
      'Q',  'V',  'F',  'D',  'E',  '=',  '3',  '=',                          //
      0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,  //
      0xAC, 0xAD, 0xAE, 0xAF,                                                  //
      0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,                          //
      0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,                          //
      0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00,                          //
      0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(0, std::memcmp(tag.bytes().data(), expected, sizeof expected));
  EXPECT_TRUE(tag.IsValid());
  EXPECT_EQ(tag.GetDiskId(), id);
  EXPECT_EQ(tag.GetMetafileLocation(), location);
  EXPECT_EQ(DiskTag::FromBytes(expected), tag);
}

TEST(BuildDiskTagTest, RefusalsLeaveTheTagUntouched) {
  DiskTag tag;
  tag.bytes().fill(0x5A);
  const DiskTag before = tag;
  DiskId id{};
  // An all-zero id is refused even with a valid location.
  EXPECT_EQ(BuildDiskTag(id, Location(kMiB, 2 * kMiB, 3 * kMiB, kMiB), &tag), ulo::result::kInvalidArgument);
  id[15] = 1;
  // Replicas 1 and 2 both start at 1 MiB, so the location is refused; after both refusals the 0x5A
  // bytes must still be in place.
  EXPECT_EQ(BuildDiskTag(id, Location(kMiB, kMiB, 3 * kMiB, kMiB), &tag), ulo::result::kInvalidArgument);
  EXPECT_EQ(tag, before);
  EXPECT_EQ(BuildDiskTag(id, Location(kMiB, 2 * kMiB, 3 * kMiB, kMiB), &tag), 0);
  EXPECT_TRUE(tag.IsValid());
}

TEST(DiskTagTest, NewTagIsZeroAndInvalid) {
  const DiskTag tag;
  for (const std::uint8_t b : tag.bytes()) EXPECT_EQ(b, 0);
  EXPECT_FALSE(tag.IsValid());
}

TEST(DiskTagTest, ValidityNeedsMagicIdAndLocation) {
  DiskId id{};
  id[0] = 7;
  DiskTag good;
  ASSERT_EQ(BuildDiskTag(id, Location(kMiB, 2 * kMiB, 3 * kMiB, kMiB), &good), 0);
  DiskTag bad_magic = good;
  // Byte 7 is the last magic byte.
  bad_magic.bytes()[7] = '4';
  DiskTag zero_id = good;
  // Byte 0 is the id's only non-zero byte, so clearing it leaves an all-zero id.
  zero_id.bytes()[DiskTag::kDiskIdOffset] = 0;
  DiskTag bad_location = good;
  // Byte 48 is the low byte of the 1 MiB size, 0x100000. Setting it makes the size 0x100001.
  bad_location.bytes()[DiskTag::kLocationOffset + 24] = 1;  // size no longer a multiple of 512
  EXPECT_TRUE(good.IsValid());
  EXPECT_FALSE(bad_magic.IsValid());
  EXPECT_FALSE(zero_id.IsValid());
  EXPECT_FALSE(bad_location.IsValid());
}

}  // namespace
}  // namespace fde::mbr
