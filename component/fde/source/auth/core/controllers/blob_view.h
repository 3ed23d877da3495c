#pragma once
// A stored authentication data blob as the controllers take it: begin and end over bytes
// the caller keeps alive for the call.

#include <cstddef>

#include "auth/core/common/byte_strings.h"

namespace fde::auth::core {

struct BlobView {
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;

  std::size_t size() const noexcept { return begin == nullptr ? 0 : static_cast<std::size_t>(end - begin); }
  static BlobView Of(const ByteVector& bytes) noexcept {
    return BlobView{bytes.data(), bytes.data() + bytes.size()};
  }
};

}  // namespace fde::auth::core
