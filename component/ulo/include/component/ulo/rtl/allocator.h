#pragma once
// The allocator interface of the framework and the handle that framework containers hold.

#include <cstddef>
#include <cstdint>
#include <new>

#include "component/ulo/rtl/interface.h"
#include "component/ulo/rtl/interface_ids.h"
#include "component/ulo/types/interface_ref.h"

namespace ulo {

// Slots in order: AddRef, Release, QueryInterface, Alloc, Realloc, Free.
class IAllocator : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = iid::kAllocator;

  // Null when no block can be given.
  virtual void* Alloc(std::size_t bytes) noexcept = 0;
  virtual void* Realloc(void* block, std::size_t bytes) noexcept = 0;
  virtual void Free(void* block) noexcept = 0;

 protected:
  ~IAllocator() = default;
};

// Names an allocator object, or none: then blocks come from the process heap.
// Copying the handle shares the allocator (one more reference).
class abi_v1_allocator {
 public:
  abi_v1_allocator() noexcept = default;
  explicit abi_v1_allocator(IAllocator* allocator) noexcept : m_allocator(allocator) {}

  // Null on failure. The alignment is that of the unit or element; every heap
  // block already satisfies it.
  void* allocate(std::size_t bytes, std::size_t alignment) const noexcept;
  void deallocate(void* block) const noexcept;

  // Room for n objects of T; throws std::bad_alloc when no block is given.
  template <class T>
  T* allocate_array(std::size_t n) const {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = allocate(n * sizeof(T), alignof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  IAllocator* get() const noexcept { return m_allocator.get(); }

  void swap(abi_v1_allocator& other) noexcept { m_allocator.swap(other.m_allocator); }

  friend bool operator==(const abi_v1_allocator& a, const abi_v1_allocator& b) noexcept {
    return a.get() == b.get();
  }

 private:
  InterfaceRef<IAllocator> m_allocator;
};

}  // namespace ulo
