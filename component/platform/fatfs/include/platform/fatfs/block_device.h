#pragma once
// The block device under a FAT volume: a table of five callbacks and a context.
// The kit reaches the device only through the table it is handed together with the
// volume object, so any number of volumes can live at once and no drive numbers exist.
// Every callback receives the table itself and finds its own state in `context`.

#include <cstdint>

namespace platform::fatfs {

// Device status bits (initialize/status answer a combination; 0 = ready and writable).
using DSTATUS = std::uint8_t;
inline constexpr DSTATUS STA_NOINIT = 0x01;   // not initialised: every operation gives FR_NOT_READY
inline constexpr DSTATUS STA_NODISK = 0x02;   // no medium
inline constexpr DSTATUS STA_PROTECT = 0x04;  // write protected: the volume mounts read-only

// Answers of read, write and ioctl.
enum DRESULT : int {
  RES_OK = 0,      // done
  RES_ERROR = 1,   // the transfer failed (the kit reports FR_DISK_ERR)
  RES_WRPRT = 2,   // write protected
  RES_NOTRDY = 3,  // not ready
  RES_PARERR = 4,  // bad parameter (sector range, command)
};

// ioctl commands and the type the out pointer points at.
inline constexpr std::uint8_t CTRL_SYNC = 0;         // flush the device's caches; no data
inline constexpr std::uint8_t GET_SECTOR_COUNT = 1;  // std::uint32_t: sectors on the device
inline constexpr std::uint8_t GET_SECTOR_SIZE = 2;   // std::uint16_t: bytes per sector, 512..4096
inline constexpr std::uint8_t GET_BLOCK_SIZE = 3;    // std::uint32_t: erase-block size in sectors
// ZeroedRun: of the `count` sectors from `sector`, how many at the start read as zeros
// without being stored anywhere (a hole of a sparse host file), so the kit need not read
// them; when none do, how many hold stored data before the next hole. Optional: a device
// that cannot tell answers anything but RES_OK.
inline constexpr std::uint8_t GET_ZEROED_RUN = 4;
struct ZeroedRun {
  std::uint32_t sector = 0;
  std::uint32_t count = 0;
  std::uint32_t zeroed = 0;  // answer: leading sectors that are holes
  std::uint32_t stored = 0;  // answer when zeroed is 0: sectors before the next hole (1..count)
};

struct BlockDeviceTable {
  DSTATUS (*initialize)(const BlockDeviceTable* device);
  DSTATUS (*status)(const BlockDeviceTable* device);
  // count sectors from `sector` (device-relative). A count of 0 must succeed.
  DRESULT (*read)(const BlockDeviceTable* device, std::uint8_t* buffer, std::uint32_t sector,
                  std::uint32_t count);
  DRESULT (*write)(const BlockDeviceTable* device, const std::uint8_t* buffer,
                   std::uint32_t sector, std::uint32_t count);
  DRESULT (*ioctl)(const BlockDeviceTable* device, std::uint8_t command, void* out);
  void* context;
};

}  // namespace platform::fatfs
