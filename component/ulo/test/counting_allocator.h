#pragma once
// Test allocators for the framework containers: one that counts references and
// blocks over the heap and can be told to refuse, and one that hands out the same
// small block for any size so that huge requests can be checked without memory.

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "component/ulo/rtl/allocator.h"

namespace ulo::testing {

class CountingAllocator : public IAllocator {
 public:
  std::uint32_t AddRef() noexcept override { return ++references; }
  std::uint32_t Release() noexcept override { return --references; }
  std::int32_t QueryInterface(InterfaceId, void**) noexcept override {
    return static_cast<std::int32_t>(0x80000043u);
  }
  void* Alloc(std::size_t bytes) noexcept override {
    requests.push_back(bytes);
    if (refuse) return nullptr;
    ++live_blocks;
    return std::malloc(bytes);
  }
  void* Realloc(void* block, std::size_t bytes) noexcept override { return std::realloc(block, bytes); }
  void Free(void* block) noexcept override {
    if (block != nullptr) --live_blocks;
    std::free(block);
  }

  std::uint32_t references = 0;
  int live_blocks = 0;
  bool refuse = false;
  std::vector<std::size_t> requests;
};

// Gives one 64-byte block for every request and records the sizes asked for.
class RecordingFakeAllocator : public IAllocator {
 public:
  std::uint32_t AddRef() noexcept override { return 1; }
  std::uint32_t Release() noexcept override { return 1; }
  std::int32_t QueryInterface(InterfaceId, void**) noexcept override {
    return static_cast<std::int32_t>(0x80000043u);
  }
  void* Alloc(std::size_t bytes) noexcept override {
    requests.push_back(bytes);
    return block;
  }
  void* Realloc(void*, std::size_t) noexcept override { return nullptr; }
  void Free(void*) noexcept override {}

  alignas(16) unsigned char block[64] = {};
  std::vector<std::size_t> requests;
};

}  // namespace ulo::testing
