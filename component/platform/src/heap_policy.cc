#include "platform/heap_policy.h"

#include <malloc.h>

namespace platform {

void KeepFreedHeapMemory() noexcept {
  // The largest threshold the C library accepts on 64-bit hosts; setting either value also
  // ends its own adjustment of both.
  constexpr int kLargestMappedThreshold = 32 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargestMappedThreshold);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestMappedThreshold);
}

}  // namespace platform
