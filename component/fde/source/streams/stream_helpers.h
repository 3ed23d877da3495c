#pragma once
// Small free functions around the stream interfaces. None of them traces.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "streams/sector_stream.h"

namespace fde::streams {

// Fills the whole buffer from consecutive sectors starting at first_sector. The buffer's
// size must be a non-zero whole number of sectors, else 0x80000046 and nothing is read;
// otherwise the stream's Read result, unchanged.
ulo::ResultCode ReadBufferFromSectorStream(const ISectorStream& stream, IAlignedBuffer& buffer,
                                           std::uint64_t first_sector) noexcept;

// Sectors that hold `bytes`; the sector size is a non-zero power of two and the byte count
// at most 2^64 - sector size (not checked).
constexpr std::uint64_t BytesToSectorsRoundUp(std::uint64_t bytes, std::uint16_t sector_size) noexcept {
  const std::uint64_t mask = static_cast<std::uint64_t>(sector_size) - 1;
  return ((bytes + mask) & ~mask) / sector_size;
}

// The eight bytes in reverse order; converts the big-endian 64-bit fields of the container
// and audit formats in both directions.
constexpr std::uint64_t ByteSwap64(std::uint64_t value) noexcept {
  std::uint64_t result = 0;
  for (int i = 0; i < 8; ++i) {
    result = (result << 8) | (value & 0xFF);
    value >>= 8;
  }
  return result;
}

// The buffer's writable data pointer.
inline std::uint8_t* GetBufferData(IAlignedBuffer& buffer) noexcept { return buffer.data(); }

}  // namespace fde::streams
