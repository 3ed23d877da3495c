/*
 * Presents a byte vector as a block device, with static table functions that find the object
 * through the table's context pointer. The vector's size at each call decides the sector count,
 * counting whole sectors only. Reads and writes are bounds-checked copies, and each successful
 * non-empty write increments writes_. Ioctl reports geometry and treats sync as done at once.
 */
#include "platform/fatfs/memory_device.h"

#include <cstring>

namespace platform::fatfs {
namespace {

MemoryDevice* Self(const BlockDeviceTable* device) {
  return static_cast<MemoryDevice*>(device->context);
}

}  // namespace

MemoryDevice::MemoryDevice(std::vector<std::uint8_t>& bytes, std::uint32_t sectorSize,
                           std::uint32_t eraseBlockSectors, bool readOnly)
    : bytes_(bytes), sectorSize_(sectorSize), eraseBlockSectors_(eraseBlockSectors),
      readOnly_(readOnly) {
  table_ = BlockDeviceTable{&MemoryDevice::Status, &MemoryDevice::Status, &MemoryDevice::Read,
                            &MemoryDevice::Write,  &MemoryDevice::Ioctl,  this};
}

DSTATUS MemoryDevice::Status(const BlockDeviceTable* device) {
  return Self(device)->readOnly_ ? STA_PROTECT : 0;
}

DRESULT MemoryDevice::Read(const BlockDeviceTable* device, std::uint8_t* buffer,
                           std::uint32_t sector, std::uint32_t count) {
  MemoryDevice* self = Self(device);
  if (count == 0) return RES_OK;
  // Recomputed on every call; a trailing partial sector is ignored, so 1000 bytes at 512 give 1
  // sector.
  const std::uint64_t sectors = self->bytes_.size() / self->sectorSize_;
  // Written as count > sectors - sector so that sector + count cannot overflow.
  if (!buffer || sector >= sectors || count > sectors - sector) return RES_PARERR;
  std::memcpy(buffer, self->bytes_.data() + std::uint64_t(sector) * self->sectorSize_,
              std::size_t(count) * self->sectorSize_);
  return RES_OK;
}

DRESULT MemoryDevice::Write(const BlockDeviceTable* device, const std::uint8_t* buffer,
                            std::uint32_t sector, std::uint32_t count) {
  MemoryDevice* self = Self(device);
  if (count == 0) return RES_OK;
  if (self->readOnly_) return RES_WRPRT;
  const std::uint64_t sectors = self->bytes_.size() / self->sectorSize_;
  if (!buffer || sector >= sectors || count > sectors - sector) return RES_PARERR;
  std::memcpy(self->bytes_.data() + std::uint64_t(sector) * self->sectorSize_, buffer,
              std::size_t(count) * self->sectorSize_);
  // Counts write calls, not sectors; empty, read-only and rejected writes are not counted.
  ++self->writes_;
  return RES_OK;
}

DRESULT MemoryDevice::Ioctl(const BlockDeviceTable* device, std::uint8_t command, void* out) {
  MemoryDevice* self = Self(device);
  switch (command) {
    // Writes go straight into the vector, so there is nothing to flush.
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT:
      if (!out) return RES_PARERR;
      *static_cast<std::uint32_t*>(out) = std::uint32_t(self->bytes_.size() / self->sectorSize_);
      return RES_OK;
    case GET_SECTOR_SIZE:
      if (!out) return RES_PARERR;
      *static_cast<std::uint16_t*>(out) = std::uint16_t(self->sectorSize_);
      return RES_OK;
    case GET_BLOCK_SIZE:
      if (!out) return RES_PARERR;
      *static_cast<std::uint32_t*>(out) = self->eraseBlockSectors_;
      return RES_OK;
    // GET_ZEROED_RUN lands here too, so LoadFat reads every FAT sector of this device.
    default: return RES_PARERR;
  }
}

}  // namespace platform::fatfs
