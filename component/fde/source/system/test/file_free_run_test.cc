#include <gtest/gtest.h>

#include <array>
#include <string>

#include "system/file/file_extents.h"
#include "system_test_fixture.h"

namespace fde::system::storage::helpers {
namespace {

// Bits, bit 0 first: 1101 1100 0000 1111.
constexpr std::array<std::uint8_t, 2> kMap = {0x3B, 0xF0};
constexpr detail::BitmapView kView{kMap.data(), 16};

class FreeRunTest : public fde::system::testing::SystemTest {};

TEST_F(FreeRunTest, FirstFitTakesTheWholeFreeRun) {
  struct Case {
    std::uint64_t clusters, minLcn;
    bool found;
    fde::Extent run;
  } cases[] = {
      {4, 0, true, {6, 6}},   // the whole run, not four clusters of it
      {4, 7, true, {7, 5}},   // the search starts inside the run
      {1, 0, true, {2, 1}},   // first fit: the single free cluster comes first
      {6, 3, true, {6, 6}},   // skips a used cluster, then fits exactly
      {7, 0, false, {}},      // no run is long enough
      {1, 12, false, {}},     // only used clusters after minLcn
      {1, 16, false, {}},     // minLcn at the end of the map
  };
  for (const Case& c : cases) {
    fde::Extent run{99, 99};
    EXPECT_EQ(detail::TryFindUnusedExtentForContinuousFile(tracer(), kView, run, c.clusters, c.minLcn), c.found)
        << c.clusters << " from " << c.minLcn;
    if (c.found) {
      EXPECT_EQ(run, c.run) << c.clusters << " from " << c.minLcn;
    }
  }
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::`anonymous-namespace'::TryFindUnusedExtentForContinuousFile(): "
                      "Could not find contiguous free cluster area of 7 clusters after 0 clusters for new file"))
      << AllBodies();
  EXPECT_EQ(LevelOfBody("fde::system::storage::helpers::`anonymous-namespace'::TryFindUnusedExtentForContinuousFile(): "
                        "Could not find contiguous free cluster area of 7 clusters after 0 clusters for new file"),
            "WRN");
}

TEST(CountUnusedClusters, StopsAtUsedClusterOrEnd) {
  EXPECT_EQ(detail::CountUnusedClusters(kView, 0), 0u);
  EXPECT_EQ(detail::CountUnusedClusters(kView, 2), 1u);
  EXPECT_EQ(detail::CountUnusedClusters(kView, 6), 6u);
  EXPECT_EQ(detail::CountUnusedClusters(kView, 16), 0u);
  const std::array<std::uint8_t, 1> free = {0x00};
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{free.data(), 5}, 1), 4u);  // ends with the map
  // A run across whole clear bytes, from and to the middle of a byte, or to a map end that
  // cuts a clear byte.
  const std::array<std::uint8_t, 4> wide = {0x01, 0x00, 0x00, 0x10};
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{wide.data(), 32}, 1), 27u);
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{wide.data(), 32}, 8), 20u);
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{wide.data(), 20}, 3), 17u);
  // Across whole clear 64-bit words: up to a used bit inside a later word, or to a map end that
  // cuts a clear word.
  std::array<std::uint8_t, 32> words{};
  words[20] = 0x04;  // bit 162
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{words.data(), 256}, 0), 162u);
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{words.data(), 256}, 70), 92u);
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{words.data(), 256}, 163), 93u);
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{words.data(), 250}, 163), 87u);
  EXPECT_EQ(detail::CountUnusedClusters(detail::BitmapView{words.data(), 100}, 0), 100u);
}

}  // namespace
}  // namespace fde::system::storage::helpers
