#include "freed_block_watch.h"

#include <errno.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstddef>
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
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void __libc_free(void* block);

namespace {

// No needle is a run of this one byte.
constexpr unsigned char kFreshFill = 0xA5;

// Overwrites a block handed out while watching from byte `from` to its usable end: what the
// heap held there before is no business of the code under watch.
void* FillFresh(void* block, std::size_t from) noexcept {
  if (block == nullptr || !g_watching.load(std::memory_order_relaxed)) return block;
  const std::size_t size = malloc_usable_size(block);
  if (from < size) memset(static_cast<unsigned char*>(block) + from, kFreshFill, size - from);
  return block;
}

bool IsPowerOfTwo(std::size_t value) noexcept { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

// Replaces the C library's allocating functions for this test program (calloc's blocks
// are zeroed already).
extern "C" void* malloc(std::size_t size) { return FillFresh(__libc_malloc(size), 0); }

extern "C" void* realloc(void* block, std::size_t size) {
  // The bytes the block held keep what was written to them; a grown or moved block's rest
  // is fresh.
  const std::size_t kept = block != nullptr ? malloc_usable_size(block) : 0;
  return FillFresh(__libc_realloc(block, size), kept);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) {
  return FillFresh(__libc_memalign(alignment, size), 0);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (!IsPowerOfTwo(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (!IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

// Replaces the C library's free for this test program.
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
