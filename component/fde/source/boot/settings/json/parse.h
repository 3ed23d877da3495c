#pragma once
// Text to tree. `length` counts the bytes to look at and must include a terminating NUL:
// only bytes up to 0x20 may follow the value, and the last of them must be the NUL. A
// leading UTF-8 byte-order mark is skipped. At most kMaxNesting arrays and objects may be
// open at once. Any failure releases everything built so far and gives null; there is no
// error position.

#include <cstddef>
#include <cstdint>

#include "boot/settings/json/node.h"

namespace fde::boot::json {

inline constexpr std::uint32_t kMaxNesting = 1000;

Node* Parse(const char* text, std::size_t length) noexcept;

}  // namespace fde::boot::json
