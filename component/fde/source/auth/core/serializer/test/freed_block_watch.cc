#include "freed_block_watch.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define FDE_FREED_BLOCK_WATCH 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FDE_FREED_BLOCK_WATCH 0
#endif
#endif
#ifndef FDE_FREED_BLOCK_WATCH
#define FDE_FREED_BLOCK_WATCH 1
#endif

namespace {

constexpr std::size_t kMaxNeedles = 8;
constexpr std::size_t kMaxNeedleBytes = 64;

// Fixed storage: free() must not allocate.
struct Needle {
  unsigned char bytes[kMaxNeedleBytes];
  std::size_t size;
};
Needle g_needles[kMaxNeedles];
std::size_t g_needleCount = 0;
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_hits{0};

}  // namespace

#if FDE_FREED_BLOCK_WATCH
extern "C" void __libc_free(void* block);

// Replaces the C library's free for this test program; malloc stays the library's.
extern "C" void free(void* block) {
  if (block != nullptr && g_watching.load(std::memory_order_relaxed)) {
    const std::size_t size = malloc_usable_size(block);
    for (std::size_t i = 0; i < g_needleCount; ++i) {
      if (memmem(block, size, g_needles[i].bytes, g_needles[i].size) != nullptr) {
        g_hits.fetch_add(1, std::memory_order_relaxed);
        break;
      }
    }
  }
  __libc_free(block);
}
#endif

namespace fde::auth::core::test {

bool FreedBlockWatchAvailable() noexcept { return FDE_FREED_BLOCK_WATCH != 0; }

void WatchFreedBlocks(const std::vector<fde::crypto::test::Bytes>& needles) {
  g_watching.store(false);
  g_needleCount = 0;
  for (const auto& needle : needles) {
    if (g_needleCount == kMaxNeedles || needle.size() < 4 || needle.size() > kMaxNeedleBytes) continue;
    memcpy(g_needles[g_needleCount].bytes, needle.data(), needle.size());
    g_needles[g_needleCount].size = needle.size();
    ++g_needleCount;
  }
  g_hits.store(0);
  g_watching.store(true);
}

std::size_t StopWatchingFreedBlocks() noexcept {
  g_watching.store(false);
  return g_hits.load();
}

}  // namespace fde::auth::core::test
