/*
 * Checks the disk access helpers on small hand-built values. Digest equality compares the
 * algorithm, the size and only the first size bytes of the digest. Extents are intersected, tested
 * for inclusion and subtracted when the part sits at the head or tail of the whole, with ends that
 * would pass 2^64 saturated. The last test checks the byte range of an aligned buffer.
 */
#include "mbr/disk_access_helpers.h"

#include <gtest/gtest.h>

namespace fde::disk_access_layer {
namespace {

TEST(DiskAccessHelpersTest, DigestEquality) {
  EmbeddedDigest a;
  a.algorithm = 2;
  a.size = 4;
  // Five digest bytes with size 4, so the fifth byte lies outside the compared range.
  a.digest = {1, 2, 3, 4, 9};
  EmbeddedDigest b = a;
  b.digest[4] = 7;  // beyond the size: ignored
  EXPECT_TRUE(IsDigestEqual(a, b));
  b.digest[3] = 0;
  EXPECT_FALSE(IsDigestEqual(a, b));
  b = a;
  b.size = 5;
  EXPECT_FALSE(IsDigestEqual(a, b));
  b = a;
  b.algorithm = 3;
  EXPECT_FALSE(IsDigestEqual(a, b));
}

TEST(DiskAccessHelpersTest, IntersectionAndInclusion) {
  // {0,100} and {50,100} share bytes 50..99, so the result is start 50, length 50.
  EXPECT_EQ(IntersectExtents({0, 100}, {50, 100}), (Extent{50, 50}));
  EXPECT_EQ(IntersectExtents({0, 100}, {100, 10}), (Extent{0, 0}));  // touching
  EXPECT_EQ(IntersectExtents({10, 5}, {0, 100}), (Extent{10, 5}));
  EXPECT_TRUE(IsExtentInside({10, 5}, {0, 100}));
  EXPECT_TRUE(IsExtentInside({0, 100}, {0, 100}));
  EXPECT_FALSE(IsExtentInside({95, 10}, {0, 100}));
}

}  // namespace
}  // namespace fde::disk_access_layer

namespace fde::disk_access_layer {
namespace {

TEST(DiskAccessHelpersTest, SubtractExtentTakesHeadOrTail) {
  // The tail of the last brick beyond a disk of D bytes: part {0, D} of whole {0, n x b}.
  EXPECT_EQ(SubtractExtent({0, 1000000000}, {0, 30518ull * 32768}),
            (Extent{1000000000, 30518ull * 32768 - 1000000000}));
  // A part equal to the whole leaves an empty extent that starts at the part's start.
  EXPECT_EQ(SubtractExtent({4096, 512}, {4096, 512}), (Extent{4096, 0}));
  EXPECT_EQ(SubtractExtent({4096, 512}, {4096, 2048}), (Extent{4608, 1536}));
  EXPECT_EQ(SubtractExtent({5632, 512}, {4096, 2048}), (Extent{4096, 1536}));
}

TEST(DiskAccessHelpersTest, IntersectionSaturatesEndsPastTwoToThe64) {
  // The first end would pass 2^64. The result ends where the second extent ends, at ~0-20+15 =
  // ~0-5, which leaves 5 bytes from ~0-10.
  EXPECT_EQ(IntersectExtents({~0ull - 10, 100}, {~0ull - 20, 15}), (Extent{~0ull - 10, 5}));
}

}  // namespace
}  // namespace fde::disk_access_layer

namespace fde::streams {
namespace {

TEST(DiskAccessHelpersTest, BufferRangeSpansTheData) {
  AlignedBuffer buffer;
  ASSERT_EQ(buffer.Allocate(9, 1000), 0);
  const auto [first, last] = GetBufferRange(buffer);
  EXPECT_EQ(first, buffer.data());
  // last points one past the data, so the difference equals the allocated 1000 bytes.
  EXPECT_EQ(last - first, 1000);
}

}  // namespace
}  // namespace fde::streams
