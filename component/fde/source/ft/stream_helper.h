#pragma once
// Geometry checks over volume streams and the masked sector copy that replication uses.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "ft/bitmap.h"
#include "streams/sector_stream.h"

namespace fde::ft {

class StreamHelper {
 public:
  // Equal sector sizes and lengths; the common length goes to *sector_count when given.
  static ulo::ResultCode CheckStreamsHaveSameProperties(const streams::ISectorStream& first,
                                                        const streams::ISectorStream& second,
                                                        std::uint64_t* sector_count) noexcept;

  // Every stream of [begin, end) is set and has the geometry of the one before it.
  template <class Pointer>
  static ulo::ResultCode CheckStreamsHaveSameProperties(const Pointer* begin, const Pointer* end) noexcept;

  // Copies every sector whose bit is set in `mask` (every sector without a mask) to the same
  // sector of `destination`. The mask is read afresh at every step: when the destination is
  // the data stream of the mask's own volume, each write replaces the map's storage.
  static ulo::ResultCode CopySectors(const streams::ISectorStream& source, streams::ISectorStream& destination,
                                     const Bitmap* mask) noexcept;

};

template <class Pointer>
ulo::ResultCode StreamHelper::CheckStreamsHaveSameProperties(const Pointer* begin, const Pointer* end) noexcept {
  ulo::trace::Operation op("fde::ft::StreamHelper::CheckStreamsHaveSameProperties");
  ULO_FAIL_IF(op, begin == end, ulo::result::kInvalidArgument) << "Array of streams is empty";
  ULO_FAIL_IF(op, !*begin, ulo::result::kInvalidArgument) << "Invalid stream";
  for (const Pointer* it = begin + 1; it < end; ++it) {
    ULO_FAIL_IF(op, !*it, ulo::result::kInvalidArgument) << "Invalid stream";
    ULO_RETURN_IF_FAILED(op, CheckStreamsHaveSameProperties(**(it - 1), **it, nullptr)) << "Failed to check streams";
  }
  return op.Return(0);
}

}  // namespace fde::ft
