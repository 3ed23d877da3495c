/*
 * Implements the sector-stream buffer helpers. ReadBufferFromSectorStream turns a buffer's size
 * into a sector count and issues one stream Read. AllocateAlignedBuffer turns a sector count into
 * a byte size that must fit 32 bits, then allocates that size at the stream's I/O alignment.
 * AllocateAlignedBufferForBytes rounds a byte count up to whole sectors and defers to
 * AllocateAlignedBuffer.
 */
#include "streams/stream_helpers.h"

#include "endpoint/common/numeric.h"

namespace fde::streams {

ulo::ResultCode ReadBufferFromSectorStream(const ISectorStream& stream, IAlignedBuffer& buffer,
                                           std::uint64_t first_sector) noexcept {
  const std::uint64_t size = buffer.size();
  if (size == 0) return ulo::result::kInvalidArgument;
  const std::uint64_t sector_size = stream.GetSectorSize();
  if (sector_size == 0) return ulo::result::kInvalidArgument;
  // Integer division drops any tail, and the next line multiplies back to catch it. For example, a
  // 1000-byte buffer with 512-byte sectors gives 1 sector, 1 x 512 != 1000, so the call is refused
  // and nothing is read.
  const std::uint64_t sector_count = size / sector_size;
  if (sector_count * sector_size != size) return ulo::result::kInvalidArgument;
  return stream.Read(first_sector, sector_count, buffer.data());
}

ulo::ResultCode ISectorStream::AllocateAlignedBuffer(const ISectorStream& stream, AlignedBuffer& buffer,
                                                     std::uint64_t sector_count) noexcept {
  const std::uint64_t sector_size = stream.GetSectorSize();
  // The product cannot overflow when the count fits 48 bits; larger counts never fit 32 bits.
  if (sector_count >> 48 != 0) return ulo::result::kInvalidArgument;
  std::uint32_t bytes = 0;
  // For example, 8 sectors of 512 bytes give 4096 and pass. 2^23 sectors of 512 bytes give 2^32,
  // which does not narrow, so kInvalidArgument is returned before any allocation.
  if (!numeric::TryNarrowToUint32(sector_count * sector_size, &bytes)) return ulo::result::kInvalidArgument;
  return buffer.Allocate(stream.GetIoAlignment(), bytes);
}

ulo::ResultCode ISectorStream::AllocateAlignedBufferForBytes(const ISectorStream& stream, AlignedBuffer& buffer,
                                                             std::uint64_t byte_count) noexcept {
  const std::uint16_t sector_size = stream.GetSectorSize();
  // Checked here because BytesToSectorsRoundUp divides by the sector size.
  if (sector_size == 0) return ulo::result::kInvalidArgument;
  return AllocateAlignedBuffer(stream, buffer, BytesToSectorsRoundUp(byte_count, sector_size));
}

}  // namespace fde::streams
