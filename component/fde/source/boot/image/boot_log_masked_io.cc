/*
 * Reads and writes one boot log sector, applying the mask when asked, so callers always handle
 * plain bytes. The read unmasks after a successful read, and the write masks just for the write
 * and unmasks again.
 */
#include "boot/image/boot_log_masked_io.h"

#include "boot/image/boot_log_format.h"
#include "boot/image/sector_io/write_buffer_to_sector_stream.h"
#include "streams/stream_helpers.h"

namespace fde::boot {

ulo::ResultCode ReadBootLogSector(const streams::ISectorStream& stream, std::uint64_t sector,
                                  streams::IAlignedBuffer& buffer, bool masked) noexcept {
  const ulo::ResultCode rc = streams::ReadBufferFromSectorStream(stream, buffer, sector);
  // A failed read is not unmasked, and its result code is returned unchanged.
  if (ulo::Succeeded(rc) && masked) ToggleBootLogMask(streams::MakeBufferView(buffer));
  return rc;
}

ulo::ResultCode WriteBootLogSector(streams::ISectorStream& stream, std::uint64_t sector,
                                   streams::IAlignedBuffer& buffer, bool masked) noexcept {
  if (masked) ToggleBootLogMask(streams::MakeBufferView(buffer));
  const ulo::ResultCode rc = streams::WriteBufferToSectorStream(stream, buffer, sector);
  // Unmasking again, even when the write failed, leaves the caller's buffer plain, just as it was
  // passed in.
  if (masked) ToggleBootLogMask(streams::MakeBufferView(buffer));
  return rc;
}

}  // namespace fde::boot
