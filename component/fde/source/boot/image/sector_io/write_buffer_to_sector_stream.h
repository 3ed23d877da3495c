#pragma once

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "streams/sector_stream.h"

namespace fde::streams {

// Writes the whole buffer from first_sector on. Its size must be a non-zero whole number of
// the stream's sectors, else 0x80000046 and nothing is written; otherwise the stream's Write
// result, unchanged. Traces nothing.
ulo::ResultCode WriteBufferToSectorStream(ISectorStream& stream, const IAlignedBuffer& buffer,
                                          std::uint64_t first_sector) noexcept;

}  // namespace fde::streams
