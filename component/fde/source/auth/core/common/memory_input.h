#pragma once
// The input object the serializers read: a byte range of the caller's (not copied, so the
// bytes must outlive the object) and the serialization options that travel with it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "component/ulo/result/result_code.h"

namespace fde::auth::core {
namespace serializer {

// The 8-byte option record copied into every serialization context.
struct BasicContext {
  // 1: skip empty optional parts on write, accept missing ones on read; 2: tolerate unknown
  // items and bytes after a collection; 4: drop broken list elements on read.
  std::uint32_t options = 0;
  // Copied along with the options and read by no context.
  std::uint32_t second = 0;
};
static_assert(sizeof(BasicContext) == 8);

}  // namespace serializer

struct MemoryInput {
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;  // one past the last byte
  serializer::BasicContext context;
};

// The input and its shared-pointer block in one allocation through `allocator`;
// 0x8000004B when it fails. `out` is replaced (its previous object released) on success.
template <class Allocator>
ulo::ResultCode CreateMemoryInput(const unsigned char* begin, std::size_t size,
                                  const serializer::BasicContext& context, std::shared_ptr<MemoryInput>& out,
                                  const Allocator& allocator) noexcept {
  try {
    out = std::allocate_shared<MemoryInput>(
        allocator, MemoryInput{begin, begin == nullptr ? begin : begin + size, context});
  } catch (const std::bad_alloc&) {
    return ulo::result::kUnspecifiedError;
  }
  return ulo::result::kNoError;
}

ulo::ResultCode CreateMemoryInput(const unsigned char* begin, std::size_t size, const serializer::BasicContext& context,
                                  std::shared_ptr<MemoryInput>& out) noexcept;

}  // namespace fde::auth::core
