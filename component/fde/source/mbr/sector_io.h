#pragma once
// Writing a whole aligned buffer to consecutive sectors of a stream.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "streams/sector_stream.h"

namespace fde::mbr {

// The buffer must be a non-zero whole number of the stream's sectors (else 0x80000046 and
// nothing is written); then the stream's Write result, unchanged. Traces nothing.
inline ulo::ResultCode WriteBufferToSectorStream(streams::ISectorStream& stream, const streams::IAlignedBuffer& buffer,
                                                 std::uint64_t first_sector) noexcept {
  const std::uint32_t size = buffer.size();
  const std::uint16_t sector_size = stream.GetSectorSize();
  if (size == 0 || sector_size == 0 || size % sector_size != 0) return ulo::result::kInvalidArgument;
  return stream.Write(first_sector, size / sector_size, buffer.data());
}

}  // namespace fde::mbr
