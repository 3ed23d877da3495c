#pragma once
// The FAT kit's block device over a sector stream. The table's context is the stream as a
// plain pointer; whoever owns the table keeps the stream alive. The callbacks answer the kit
// with RES_OK, RES_ERROR or RES_PARERR and never pass a result code up: the kit turns
// RES_ERROR into FR_DISK_ERR for the operation that caused the transfer.

#include <cstdint>

#include "platform/fatfs/block_device.h"
#include "streams/sector_stream.h"

namespace fde::boot::vfs {

// The largest bounce buffer one unaligned request uses; longer requests move in chunks.
inline constexpr std::uint32_t kMaxBounceBufferBytes = 0x40000;

// Initialize and status: always ready and writable.
platform::fatfs::DSTATUS BlockDevStatus(const platform::fatfs::BlockDeviceTable* device) noexcept;

platform::fatfs::DRESULT BlockDevRead(const platform::fatfs::BlockDeviceTable* device, std::uint8_t* buffer,
                                      std::uint32_t first_sector, std::uint32_t sector_count) noexcept;
platform::fatfs::DRESULT BlockDevWrite(const platform::fatfs::BlockDeviceTable* device, const std::uint8_t* buffer,
                                       std::uint32_t first_sector, std::uint32_t sector_count) noexcept;

// 0 flush (nothing to do), 1 sector count (u32, the low half), 2 sector size (u16),
// 3 erase-block size (u32, in sectors: the sector size's value, which makes the format
// align the data area to that many sectors); any other command RES_PARERR.
platform::fatfs::DRESULT BlockDevIoctl(const platform::fatfs::BlockDeviceTable* device, std::uint8_t command,
                                       void* out) noexcept;

enum class TransferDirection { kRead, kWrite };

// The transfer behind BlockDevRead and BlockDevWrite: the kit's buffer straight to the stream
// when it meets the stream's alignment, else through one bounce buffer of at most 256 KiB
// reused for every chunk. `buffer` is only read from for a write.
platform::fatfs::DRESULT BlockDevReadWrite(const platform::fatfs::BlockDeviceTable* device, std::uint8_t* buffer,
                                           std::uint32_t first_sector, std::uint32_t sector_count,
                                           TransferDirection direction) noexcept;

// A table whose callbacks are the ones above and whose context is `stream`.
platform::fatfs::BlockDeviceTable MakeBlockDeviceTable(streams::ISectorStream* stream) noexcept;

}  // namespace fde::boot::vfs
