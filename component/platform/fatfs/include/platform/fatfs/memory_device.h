#pragma once
// A block device over a byte vector: for tests and the fuzzer, where the image lives
// in memory. The vector is borrowed and must outlive the device; its size is cut down
// to whole sectors.

#include <cstdint>
#include <vector>

#include "platform/fatfs/block_device.h"

namespace platform::fatfs {

class MemoryDevice {
 public:
  MemoryDevice(std::vector<std::uint8_t>& bytes, std::uint32_t sectorSize,
               std::uint32_t eraseBlockSectors = 1, bool readOnly = false);
  MemoryDevice(const MemoryDevice&) = delete;
  MemoryDevice& operator=(const MemoryDevice&) = delete;

  const BlockDeviceTable* table() const { return &table_; }
  // Counts transfers, so tests can tell that an operation wrote nothing.
  std::uint64_t writes() const { return writes_; }

 private:
  static DSTATUS Status(const BlockDeviceTable* device);
  static DRESULT Read(const BlockDeviceTable* device, std::uint8_t* buffer, std::uint32_t sector,
                      std::uint32_t count);
  static DRESULT Write(const BlockDeviceTable* device, const std::uint8_t* buffer,
                       std::uint32_t sector, std::uint32_t count);
  static DRESULT Ioctl(const BlockDeviceTable* device, std::uint8_t command, void* out);

  std::vector<std::uint8_t>& bytes_;
  std::uint32_t sectorSize_;
  std::uint32_t eraseBlockSectors_;
  bool readOnly_;
  std::uint64_t writes_ = 0;
  BlockDeviceTable table_;
};

}  // namespace platform::fatfs
