#pragma once
// A byte string as a trace line shows it: "{0x5B, 0x63, ...}", every byte, on one line.

#include <cstddef>
#include <cstdint>

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade::local {

// What TraceRecord::AppendByteList takes: the range, how many bytes to print before "..."
// and how many to put on one line (0: no breaks).
struct TraceBytes {
  const std::uint8_t* first = nullptr;
  const std::uint8_t* last = nullptr;
  std::uint32_t itemLimit = 0;
  std::uint32_t itemsPerLine = 0;
};

// Over the whole of `bytes` (a byte vector or view), nothing left out, no line breaks.
template <class Bytes>
TraceBytes MakeTraceBytes(const Bytes& bytes) noexcept {
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  return TraceBytes{first, first == nullptr ? first : first + size,
                    size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size), 0};
}

inline ulo::trace::Line& operator<<(ulo::trace::Line& line, const TraceBytes& bytes) noexcept {
  if (line) line.record().AppendByteList(bytes.first, bytes.last, bytes.itemLimit, bytes.itemsPerLine);
  return line;
}

}  // namespace fde::auth::facade::local
