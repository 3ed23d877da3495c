#pragma once
// Where the ring of event slots stands: its size and the byte offsets of the slot the next
// item goes to (head) and of the oldest item (tail). Kept in the event-log header.

#include <cstdint>

namespace fde::audit {
namespace v10 {

struct BufferState {
  std::uint32_t size = 0;
  std::uint32_t head = 0;
  std::uint32_t tail = 0;

  friend bool operator==(const BufferState&, const BufferState&) = default;
};

}  // namespace v10

using v10::BufferState;

}  // namespace fde::audit
