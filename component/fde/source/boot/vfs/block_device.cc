/*
 * Adapts a sector stream to the FAT kit's block-device callbacks. MakeBlockDeviceTable puts the
 * stream pointer into the table's context, and every callback gets it back through StreamOf.
 * BlockDevRead and BlockDevWrite both funnel into BlockDevReadWrite. That function checks the
 * sector range, then hands the kit's buffer straight to the stream, or moves the data in chunks
 * through one aligned bounce buffer when the buffer's address misses the stream's alignment.
 * BlockDevIoctl answers the kit's geometry questions from the same stream.
 */
#include "boot/vfs/block_device.h"

#include <algorithm>
#include <cstring>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/aligned_buffer.h"

namespace fde::boot::vfs {

namespace fs = platform::fatfs;

namespace {

// The context holds whatever MakeBlockDeviceTable was given, so a table not built there gives an
// arbitrary pointer here.
streams::ISectorStream& StreamOf(const fs::BlockDeviceTable* device) noexcept {
  return *static_cast<streams::ISectorStream*>(device->context);
}

// The exponent is the base-two logarithm of the alignment. With 9, the mask is 0x1FF, and only
// addresses that are multiples of 512 pass. An exponent of 64 or more is refused outright, because
// shifting a 64-bit one that far is undefined.
bool IsAligned(const void* buffer, std::uint8_t exponent) noexcept {
  if (exponent >= 64) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  return (address & ((std::uint64_t{1} << exponent) - 1)) == 0;
}

}  // namespace

fs::DRESULT BlockDevReadWrite(const fs::BlockDeviceTable* device, std::uint8_t* buffer, std::uint32_t first_sector,
                              std::uint32_t sector_count, TransferDirection direction) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::BlockDevReadWrite");
  // An empty request succeeds before the buffer is even looked at, so a null buffer with a zero
  // count is not an error.
  if (sector_count == 0) return fs::RES_OK;
  if (buffer == nullptr) {
    fn.Failed(ulo::result::kInvalidArgument) << "Buffer is null";
    return fs::RES_PARERR;
  }
  streams::ISectorStream& stream = StreamOf(device);
  // The sum is taken in 64 bits so it cannot wrap: first 0xFFFFFFFF with count 2 gives
  // 0x100000000, which the size check then refuses.
  const std::uint64_t last = std::uint64_t{first_sector} + sector_count - 1;
  // The stream size counts sectors here, the same value BlockDevIoctl reports as the sector count.
  if (last >= stream.GetStreamSize()) {
    fn.Failed(ulo::result::kInvalidArgument) << "Sector " << last << " is out of range";
    return fs::RES_PARERR;
  }

  // An aligned buffer goes to the stream in one call, with no copy and no chunking.
  if (IsAligned(buffer, stream.GetIoAlignment())) {
    if (direction == TransferDirection::kRead) {
      if (const ulo::ResultCode rc = stream.Read(first_sector, sector_count, buffer); ulo::Failed(rc)) {
        fn.Failed(rc) << "Read failed";
        return fs::RES_ERROR;
      }
    } else {
      if (const ulo::ResultCode rc = stream.Write(first_sector, sector_count, buffer); ulo::Failed(rc)) {
        fn.Failed(rc) << "Write failed";
        return fs::RES_ERROR;
      }
    }
    return fs::RES_OK;
  }

  // The kit's buffer does not meet the stream's alignment: go through one aligned buffer,
  // reused for every chunk of the request.
  const std::uint64_t sector_size = stream.GetSectorSize();
  // Example: 1000 sectors of 512 bytes is 512000 bytes, capped to 0x40000, which gives a chunk of
  // 512 sectors. The loop then moves 512 sectors and then 488. With 4096-byte sectors a chunk is
  // 64 sectors.
  const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{sector_count} * sector_size, kMaxBounceBufferBytes);
  const std::uint64_t chunk = bytes / sector_size;
  // Only one bounce buffer is allocated per request, sized for the largest chunk, and every pass
  // reuses it.
  streams::AlignedBuffer bounce;
  if (const ulo::ResultCode rc = streams::ISectorStream::AllocateAlignedBuffer(stream, bounce, chunk);
      ulo::Failed(rc)) {
    fn.Failed(rc) << "Failed to allocate buffer";
    return fs::RES_ERROR;
  }
  std::uint64_t sector = first_sector;
  std::uint64_t remaining = sector_count;
  while (remaining != 0) {
    const std::uint64_t count = std::min(remaining, chunk);
    const std::size_t count_bytes = static_cast<std::size_t>(count * sector_size);
    if (direction == TransferDirection::kRead) {
      if (const ulo::ResultCode rc = stream.Read(sector, count, bounce.data()); ulo::Failed(rc)) {
        fn.Failed(rc) << "Failed to read " << count << " sectors at " << sector;
        return fs::RES_ERROR;
      }
      // The bytes reach the kit only after the stream read succeeded, so a failed chunk leaves
      // that part of the kit's buffer untouched.
      std::memcpy(buffer, bounce.data(), count_bytes);
    } else {
      // For a write the kit's bytes are copied in first, because the stream only ever sees the
      // aligned buffer.
      std::memcpy(bounce.data(), buffer, count_bytes);
      if (const ulo::ResultCode rc = stream.Write(sector, count, bounce.data()); ulo::Failed(rc)) {
        fn.Failed(rc) << "Failed to write " << count << " sectors at " << sector;
        return fs::RES_ERROR;
      }
    }
    // The kit's buffer, the sector and the remaining count advance together, so the next chunk
    // starts where this one ended.
    buffer += count_bytes;
    sector += count;
    remaining -= count;
  }
  return fs::RES_OK;
}

// Serves as both the initialize and the status callback in MakeBlockDeviceTable; 0 means ready,
// with no flags set.
fs::DSTATUS BlockDevStatus(const fs::BlockDeviceTable*) noexcept { return 0; }

fs::DRESULT BlockDevRead(const fs::BlockDeviceTable* device, std::uint8_t* buffer, std::uint32_t first_sector,
                         std::uint32_t sector_count) noexcept {
  return BlockDevReadWrite(device, buffer, first_sector, sector_count, TransferDirection::kRead);
}

fs::DRESULT BlockDevWrite(const fs::BlockDeviceTable* device, const std::uint8_t* buffer, std::uint32_t first_sector,
                          std::uint32_t sector_count) noexcept {
  // The write path only reads the kit's bytes.
  return BlockDevReadWrite(device, const_cast<std::uint8_t*>(buffer), first_sector, sector_count,
                           TransferDirection::kWrite);
}

fs::DRESULT BlockDevIoctl(const fs::BlockDeviceTable* device, std::uint8_t command, void* out) noexcept {
  const streams::ISectorStream& stream = StreamOf(device);
  switch (command) {
    case fs::CTRL_SYNC:
      return fs::RES_OK;
    case fs::GET_SECTOR_COUNT: {
      // Only the low 32 bits of the sector count reach the kit.
      const auto count = static_cast<std::uint32_t>(stream.GetStreamSize());
      std::memcpy(out, &count, sizeof count);
      return fs::RES_OK;
    }
    case fs::GET_SECTOR_SIZE: {
      const std::uint16_t size = stream.GetSectorSize();
      std::memcpy(out, &size, sizeof size);
      return fs::RES_OK;
    }
    case fs::GET_BLOCK_SIZE: {
      // The erase-block size is given in sectors but takes the sector size's value; 512-byte
      // sectors report 512.
      const std::uint32_t sectors = stream.GetSectorSize();
      std::memcpy(out, &sectors, sizeof sectors);
      return fs::RES_OK;
    }
    default:
      return fs::RES_PARERR;
  }
}

fs::BlockDeviceTable MakeBlockDeviceTable(streams::ISectorStream* stream) noexcept {
  // In order: the initialize and status callbacks (both BlockDevStatus), then read, write, ioctl,
  // and the stream as context. The table does not own the stream.
  return fs::BlockDeviceTable{&BlockDevStatus, &BlockDevStatus, &BlockDevRead, &BlockDevWrite, &BlockDevIoctl, stream};
}

}  // namespace fde::boot::vfs
