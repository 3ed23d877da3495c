#include "mbr/disk_access_helpers.h"

#include <gtest/gtest.h>

namespace fde::disk_access_layer {
namespace {

TEST(DiskAccessHelpersTest, DigestEquality) {
  EmbeddedDigest a;
  a.algorithm = 2;
  a.size = 4;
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
  EXPECT_EQ(IntersectExtents({0, 100}, {50, 100}), (Extent{50, 50}));
  EXPECT_EQ(IntersectExtents({0, 100}, {100, 10}), (Extent{0, 0}));  // touching
  EXPECT_EQ(IntersectExtents({10, 5}, {0, 100}), (Extent{10, 5}));
  EXPECT_TRUE(IsExtentInside({10, 5}, {0, 100}));
  EXPECT_TRUE(IsExtentInside({0, 100}, {0, 100}));
  EXPECT_FALSE(IsExtentInside({95, 10}, {0, 100}));
}

}  // namespace
}  // namespace fde::disk_access_layer
