#pragma once
// A block device over a host image file (pread/pwrite), optionally a window of it: a
// partition inside a bigger disk image is reached by giving its byte offset and length.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/fatfs/block_device.h"

namespace platform::fatfs {

class HostImageDevice {
 public:
  struct Options {
    std::uint32_t sectorSize = 512;        // 512, 1024, 2048 or 4096
    std::uint64_t byteOffset = 0;          // where the device starts inside the file
    std::uint64_t byteLength = 0;          // 0: up to the end of the file
    bool readOnly = false;                 // opens the file read-only and reports STA_PROTECT
    std::uint32_t eraseBlockSectors = 1;   // answer to GET_BLOCK_SIZE
    bool syncToHost = true;                // CTRL_SYNC runs fdatasync on the image
  };

  // Opens the image; null on failure with the errno value in *error (EINVAL for bad
  // options, a window beyond the file, or a window of more than 2^32 sectors).
  static std::unique_ptr<HostImageDevice> Open(const std::string& path, const Options& options,
                                               int* error = nullptr);
  ~HostImageDevice();
  HostImageDevice(const HostImageDevice&) = delete;
  HostImageDevice& operator=(const HostImageDevice&) = delete;

  // The table to hand to f_mkfs / f_mount; valid while this object lives.
  const BlockDeviceTable* table() const { return &table_; }
  std::uint32_t sectorCount() const { return sectorCount_; }
  std::uint32_t sectorSize() const { return options_.sectorSize; }

 private:
  HostImageDevice(int fd, const Options& options, std::uint32_t sectorCount);
  static DSTATUS Status(const BlockDeviceTable* device);
  static DRESULT Read(const BlockDeviceTable* device, std::uint8_t* buffer, std::uint32_t sector,
                      std::uint32_t count);
  static DRESULT Write(const BlockDeviceTable* device, const std::uint8_t* buffer,
                       std::uint32_t sector, std::uint32_t count);
  static DRESULT Ioctl(const BlockDeviceTable* device, std::uint8_t command, void* out);

  int fd_;
  Options options_;
  std::uint32_t sectorCount_;
  BlockDeviceTable table_;
};

}  // namespace platform::fatfs
