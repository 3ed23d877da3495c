/*
 * Implements the default allocator: an atomic reference count that deletes the object at zero, a
 * query that answers ids 0 and its own, and plain calls into malloc, realloc and free.
 */
#include "component/ulo/rtl/malloc_allocator.h"

#include <cstdlib>

#include "component/ulo/rtl/object_body.h"

namespace ulo {

MallocAllocator* MallocAllocator::Create() { return new MallocAllocator(); }

std::uint32_t MallocAllocator::AddRef() noexcept { return refs_.fetch_add(1) + 1; }

std::uint32_t MallocAllocator::Release() noexcept {
  // fetch_sub returns the old count, so a count of 1 becomes 0 here and that last release deletes
  // the object.
  const std::uint32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

std::int32_t MallocAllocator::QueryInterface(std::uint32_t iid, void** out) noexcept {
  if (iid != 0 && iid != IAllocator::kInterfaceId) {
    *out = nullptr;
    return kRefusalInterfaceNotSupported;
  }
  AddRef();
  *out = static_cast<IAllocator*>(this);
  return 0;
}

void* MallocAllocator::Alloc(std::size_t bytes) noexcept { return std::malloc(bytes); }

void* MallocAllocator::Realloc(void* block, std::size_t bytes) noexcept {
  return std::realloc(block, bytes);
}

void MallocAllocator::Free(void* block) noexcept { std::free(block); }

}  // namespace ulo
