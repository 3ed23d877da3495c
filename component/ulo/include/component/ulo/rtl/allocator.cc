/*
 * Routes blocks to the held IAllocator or, without one, to malloc and free, so a block must be
 * freed through a handle naming the same allocator; alignment is ignored.
 */
#include "component/ulo/rtl/allocator.h"

#include <cstdlib>

namespace ulo {

void* abi_v1_allocator::allocate(std::size_t bytes, std::size_t /*alignment*/) const noexcept {
  if (IAllocator* allocator = m_allocator.get()) return allocator->Alloc(bytes);
  return std::malloc(bytes);
}

void abi_v1_allocator::deallocate(void* block) const noexcept {
  if (IAllocator* allocator = m_allocator.get()) {
    allocator->Free(block);
    return;
  }
  std::free(block);
}

}  // namespace ulo
