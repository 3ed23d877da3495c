#pragma once
// A block that a string gave up while growing. Freeing it is deferred until the
// operation has finished copying, so that the source of an append may lie inside
// the very block being replaced.

#include <cstdint>

namespace ulo::types::detail {

template <class Unit, class Alloc>
struct released_buffer {
  Unit* block = nullptr;
  const Alloc* allocator = nullptr;
  std::uint32_t units = 0;

  released_buffer() noexcept = default;
  released_buffer(const released_buffer&) = delete;
  released_buffer& operator=(const released_buffer&) = delete;
  ~released_buffer() { free(); }

  void free() noexcept {
    if (block != nullptr && allocator != nullptr) allocator->deallocate(block);
    block = nullptr;
    allocator = nullptr;
    units = 0;
  }
};

}  // namespace ulo::types::detail
