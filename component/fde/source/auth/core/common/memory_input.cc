/*
 * Non-template overload that forwards to the allocator template with the default std::allocator,
 * so callers need not name one.
 */
#include "auth/core/common/memory_input.h"

namespace fde::auth::core {

ulo::ResultCode CreateMemoryInput(const unsigned char* begin, std::size_t size, const serializer::BasicContext& context,
                                  std::shared_ptr<MemoryInput>& out) noexcept {
  return CreateMemoryInput(begin, size, context, out, std::allocator<MemoryInput>());
}

}  // namespace fde::auth::core
