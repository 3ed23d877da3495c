// The freed-block watch judges a block only on what was written into it while watching, so
// what an earlier test left in reused heap memory can neither fail nor pass a later one.

#include "freed_block_watch.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace fde::auth::core::test {
namespace {

using fde::crypto::test::Bytes;

// Keeps the compiler from dropping a malloc/free pair whose bytes nobody reads.
void Escape(void* block) { asm volatile("" : : "g"(block) : "memory"); }

// Writes `needle` at the end of a block (the heap keeps its own links at the start of a
// freed one) and frees it without wiping.
void FreeUnwiped(std::size_t size, const Bytes& needle) {
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  ASSERT_NE(block, nullptr);
  std::memcpy(block + size - needle.size(), needle.data(), needle.size());
  Escape(block);
  std::free(block);
}

TEST(FreedBlockWatch, JudgesABlockOnlyOnWhatWasWrittenWhileWatching) {
  if (!FreedBlockWatchAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  const Bytes needle = {0x5E, 0xC2, 0x37, 0x11, 0xA0, 0x0B, 0x9D, 0x64};
  const std::vector<Bytes> needles = {needle};  // named: a temporary freed while watching would count
  const std::size_t sizes[] = {32, 48, 64, 100, 200, 500, 1000, 4000};
  // An earlier test's leftovers: blocks of these sizes freed with the needle in them.
  for (const std::size_t size : sizes) {
    for (int i = 0; i < 4; ++i) FreeUnwiped(size, needle);
  }

  // Handed out again and freed untouched while watching: nothing of the needle was written.
  WatchFreedBlocks(needles);
  for (const std::size_t size : sizes) {
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(std::malloc(size));
    for (void* block : blocks) {
      Escape(block);
      std::free(block);
    }
  }
  void* grown = std::malloc(40);
  Escape(grown);
  grown = std::realloc(grown, 900);  // moved or grown in place: its new part is fresh too
  Escape(grown);
  std::free(grown);
  EXPECT_EQ(StopWatchingFreedBlocks(), 0u);

  // What the watched code writes and leaves is still found, a block of it each.
  WatchFreedBlocks(needles);
  FreeUnwiped(64, needle);
  FreeUnwiped(1000, needle);
  EXPECT_EQ(StopWatchingFreedBlocks(), 2u);
}

}  // namespace
}  // namespace fde::auth::core::test
