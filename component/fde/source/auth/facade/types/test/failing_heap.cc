/*
 * Lets a test make the process heap refuse one chosen allocation. FailAllocation arms a shared
 * countdown, the replacement malloc takes one off it per call and returns null on the call that
 * brings it from 1 to 0, and DisarmFailingHeap clears the countdown and reports whether that
 * refusal was used. Under AddressSanitizer malloc is not replaced, and FailingHeapAvailable
 * reports false.
 */
#include "auth/facade/types/test/failing_heap.h"

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define FDE_FAILING_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FDE_FAILING_HEAP 0
#endif
#endif
#ifndef FDE_FAILING_HEAP
#define FDE_FAILING_HEAP 1
#endif

namespace {
std::atomic<std::size_t> g_remaining{0};  // 0: nothing pending
std::atomic<bool> g_used{false};
}  // namespace

#if FDE_FAILING_HEAP
extern "C" void* __libc_malloc(std::size_t size);

// Replaces the C library's malloc for this test program; free stays the library's.
extern "C" void* malloc(std::size_t size) {
  std::size_t remaining = g_remaining.load(std::memory_order_relaxed);
  // The compare-exchange loop retries when another thread changed the count, so each call takes
  // exactly one step. With FailAllocation(3), calls one and two succeed and call three gets null.
  while (remaining != 0) {
    if (g_remaining.compare_exchange_weak(remaining, remaining - 1, std::memory_order_relaxed)) {
      if (remaining == 1) {
        g_used.store(true, std::memory_order_relaxed);
        return nullptr;
      }
      break;
    }
  }
  return __libc_malloc(size);
}
#endif

namespace fde::auth::facade::test {

bool FailingHeapAvailable() noexcept { return FDE_FAILING_HEAP != 0; }

void FailAllocation(std::size_t n) noexcept {
  g_used.store(false);
  g_remaining.store(n);
}

bool DisarmFailingHeap() noexcept {
  g_remaining.store(0);
  return g_used.exchange(false);
}

}  // namespace fde::auth::facade::test
