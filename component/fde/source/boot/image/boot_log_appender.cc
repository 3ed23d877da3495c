/*
 * Appends text to a boot log's ring the way the pre-boot writer does. It reads and checks the
 * header sector, then copies the text in sector by sector, reading each data sector, patching it
 * and writing it back. The header goes back last with the new writePosition. If a step fails
 * midway, writePosition keeps its old value, so the partly written bytes are not counted.
 */
#include "boot/image/boot_log_appender.h"

#include <algorithm>
#include <cstring>

#include "boot/image/boot_log_capacity.h"
#include "boot/image/boot_log_format.h"
#include "boot/image/boot_log_masked_io.h"

namespace fde::boot {

ulo::ResultCode AppendToBootLog(streams::ISectorStream& logStream, std::string_view text, bool masked) noexcept {
  std::uint32_t capacity = 0;
  // A failure here rejects an area without a usable ring before any buffer is allocated.
  if (const ulo::ResultCode rc = boot_log_private::CalculateCapacity(logStream, &capacity); ulo::Failed(rc)) return rc;
  const std::uint16_t s = logStream.GetSectorSize();

  streams::AlignedBuffer headerSector;
  streams::AlignedBuffer dataSector;
  if (const ulo::ResultCode rc = streams::ISectorStream::AllocateAlignedBuffer(logStream, headerSector, 1); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = streams::ISectorStream::AllocateAlignedBuffer(logStream, dataSector, 1); ulo::Failed(rc))
    return rc;

  if (const ulo::ResultCode rc = ReadBootLogSector(logStream, 0, headerSector, masked); ulo::Failed(rc)) return rc;
  const auto fields = streams::MakeBufferView(headerSector).first<kBootLogHeaderFieldsSize>();
  BootLogHeader header = DecodeBootLogHeader(fields);
  // A nonzero reserved field marks the header as foreign, just like a wrong signature.
  if (header.signature != kBootLogSignature || header.reserved != 0) return ulo::result::kInvalidSignature;
  // writePosition + size must not pass 2^64; checking by subtraction keeps the test itself from
  // overflowing.
  if (header.writePosition > UINT64_MAX - text.size()) return ulo::result::kNumericalTypeOverflow;

  std::uint64_t position = header.writePosition;
  std::size_t done = 0;
  while (done < text.size()) {
    const BootLogPlace place = PlaceOfBootLogPosition(position, capacity, s);
    // Example with 512-byte sectors and a 1024-byte ring: position 1000 goes to sector 1 + 1000 /
    // 512 = 2 at offset 488, so at most 24 bytes fit before the next sector.
    const std::size_t n = std::min<std::size_t>(s - place.offset, text.size() - done);
    if (const ulo::ResultCode rc = ReadBootLogSector(logStream, place.sector, dataSector, masked); ulo::Failed(rc))
      return rc;
    // Reading the sector first keeps the bytes around the new text as they were.
    std::memcpy(dataSector.data() + place.offset, text.data() + done, n);
    if (const ulo::ResultCode rc = WriteBootLogSector(logStream, place.sector, dataSector, masked); ulo::Failed(rc))
      return rc;
    done += n;
    position += n;
  }

  // Only writePosition changes; readPosition and the rest of the header sector are written back as
  // they were read.
  header.writePosition = position;
  EncodeBootLogHeader(header, fields);
  return WriteBootLogSector(logStream, 0, headerSector, masked);
}

}  // namespace fde::boot
