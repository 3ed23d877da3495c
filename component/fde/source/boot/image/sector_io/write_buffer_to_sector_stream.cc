/*
 * Hands the whole buffer to the stream's Write in one call, but only when it fills a non-zero
 * whole number of the stream's sectors.
 */
#include "boot/image/sector_io/write_buffer_to_sector_stream.h"

namespace fde::streams {

ulo::ResultCode WriteBufferToSectorStream(ISectorStream& stream, const IAlignedBuffer& buffer,
                                          std::uint64_t first_sector) noexcept {
  const std::uint64_t size = buffer.size();
  const std::uint64_t sector_size = stream.GetSectorSize();
  if (size == 0 || sector_size == 0) return ulo::result::kInvalidArgument;
  const std::uint64_t sector_count = size / sector_size;
  // Example: 1000 bytes on 512-byte sectors give a count of 1, and 1 × 512 is not 1000, so the
  // buffer is refused rather than having its tail dropped.
  if (sector_count * sector_size != size) return ulo::result::kInvalidArgument;
  return stream.Write(first_sector, sector_count, buffer.data());
}

}  // namespace fde::streams
