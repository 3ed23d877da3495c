/*
 * Checks Extent::Intersect on overlapping, touching, nested, empty and end-of-range extents, and
 * numeric::FloorLog2 and numeric::Less on boundary values.
 */
#include <gtest/gtest.h>

#include "endpoint/common/extent.h"
#include "endpoint/common/numeric.h"

namespace fde {
namespace {

TEST(ExtentIntersect, OverlapTouchAndEmpty) {
  const struct {
    Extent a, b;
    bool overlaps;
    Extent overlap;
  } cases[] = {
      {{0, 10}, {5, 10}, true, {5, 5}},
      {{5, 10}, {0, 10}, true, {5, 5}},
      {{0, 10}, {10, 5}, false, {}},  // touching is no overlap
      {{0, 10}, {2, 3}, true, {2, 3}},
      {{0, 0}, {0, 10}, false, {}},
      {{3, 10}, {5, 0}, false, {}},
      {{~0ull - 4, 100}, {~0ull - 2, 1}, true, {~0ull - 2, 1}},  // an end past 2^64 stops at 2^64
  };
  for (const auto& c : cases) {
    // `out` starts as {7, 7} so each case shows that Intersect writes it every time: a non-overlap
    // must leave the empty extent there, not the old value.
    Extent out{7, 7};
    EXPECT_EQ(Extent::Intersect(c.a, c.b, &out), c.overlaps) << c.a.offset << "+" << c.a.length;
    EXPECT_EQ(out, c.overlap);
    // A null output pointer must still give the same yes or no answer.
    EXPECT_EQ(Extent::Intersect(c.a, c.b, nullptr), c.overlaps);
  }
}

TEST(Numeric, FloorLog2AndLess) {
  const struct {
    std::uint64_t value;
    std::uint8_t log;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {0xFFFF, 15}, {0x10000, 16}, {(1ull << 40) - 1, 39},
               {1ull << 40, 40}, {~0ull, 63}};
  // The value 0 is expected to give 0, the same as 1.
  for (const auto& c : cases) EXPECT_EQ(numeric::FloorLog2(c.value), c.log) << c.value;
  EXPECT_TRUE(numeric::Less(1, 2));
  EXPECT_FALSE(numeric::Less(2, 2));
}

}  // namespace
}  // namespace fde
