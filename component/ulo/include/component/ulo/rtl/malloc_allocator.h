#pragma once
// The framework's default allocator over the runtime heap. The tracer takes its record
// blocks from it, so it must stay as cheap as malloc itself.

#include <atomic>
#include <cstdint>

#include "component/ulo/rtl/allocator.h"
#include "component/ulo/rtl/live_objects.h"

namespace ulo {

class MallocAllocator final : public IAllocator {
 public:
  // Created with one reference, owned by the caller.
  static MallocAllocator* Create();

  std::uint32_t AddRef() noexcept override;
  std::uint32_t Release() noexcept override;
  // Ids 0 and 0x9cca5603 give the allocator; any other id clears *out and gives 0x80000001.
  std::int32_t QueryInterface(std::uint32_t iid, void** out) noexcept override;
  void* Alloc(std::size_t bytes) noexcept override;
  // A null block allocates.
  void* Realloc(void* block, std::size_t bytes) noexcept override;
  void Free(void* block) noexcept override;

 private:
  MallocAllocator() = default;
  ~MallocAllocator() = default;

  std::atomic<std::uint32_t> refs_{1};
  LiveObject live_;
};

}  // namespace ulo
