#pragma once
// Allocation policy of the portable containers: where their blocks come from and
// how they go back. The plain heap form frees without wiping.

#include <cstddef>
#include <cstdlib>

namespace ulo_px {

struct heap_allocator_traits {
  static void* allocate(std::size_t bytes) noexcept { return std::malloc(bytes); }
  static void deallocate(void* block, std::size_t /*bytes*/) noexcept { std::free(block); }
};

}  // namespace ulo_px
