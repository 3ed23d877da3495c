#pragma once
// A block device over a byte vector that fails one chosen write, or dies at it (that write
// and every later one are lost while still answered as done, as with a power cut), or
// refuses every write while claiming to be writable (a stream that is read-only below the
// kit's notice).

#include <cstdint>
#include <vector>

#include "platform/fatfs/memory_device.h"

namespace platform::fatfs::testing {

class FaultyDevice {
 public:
  enum class Mode { kFaithful, kFailOne, kDieAt, kRefuseAll };

  FaultyDevice(std::vector<std::uint8_t>& bytes, std::uint32_t sectorSize)
      : inner_(bytes, sectorSize), innerTable_(inner_.table()) {
    table_ = BlockDeviceTable{&FaultyDevice::Status, &FaultyDevice::Status, &FaultyDevice::Read,
                              &FaultyDevice::Write,  &FaultyDevice::Ioctl,  this};
  }
  FaultyDevice(const FaultyDevice&) = delete;
  FaultyDevice& operator=(const FaultyDevice&) = delete;

  const BlockDeviceTable* table() const { return &table_; }
  // Writes are counted from 0 from here on.
  void Arm(Mode mode, std::uint64_t index = 0) {
    mode_ = mode;
    index_ = index;
    writes_ = 0;
  }
  void Heal() { mode_ = Mode::kFaithful; }
  std::uint64_t writes() const { return writes_; }
  bool faulted() const { return faulted_; }

 private:
  static DRESULT Write(const BlockDeviceTable* device, const std::uint8_t* buffer,
                       std::uint32_t sector, std::uint32_t count) {
    auto* self = static_cast<FaultyDevice*>(device->context);
    const std::uint64_t index = self->writes_++;
    switch (self->mode_) {
      case Mode::kFailOne:
        if (index == self->index_) {
          self->faulted_ = true;
          return RES_ERROR;
        }
        break;
      case Mode::kDieAt:
        if (index >= self->index_) {
          self->faulted_ = true;
          return RES_OK;
        }
        break;
      case Mode::kRefuseAll:
        self->faulted_ = true;
        return RES_ERROR;
      case Mode::kFaithful: break;
    }
    return self->innerTable_->write(self->innerTable_, buffer, sector, count);
  }
  static DRESULT Read(const BlockDeviceTable* device, std::uint8_t* buffer, std::uint32_t sector,
                      std::uint32_t count) {
    auto* self = static_cast<FaultyDevice*>(device->context);
    return self->innerTable_->read(self->innerTable_, buffer, sector, count);
  }
  static DSTATUS Status(const BlockDeviceTable* device) {
    auto* self = static_cast<FaultyDevice*>(device->context);
    return self->innerTable_->status(self->innerTable_);
  }
  static DRESULT Ioctl(const BlockDeviceTable* device, std::uint8_t command, void* out) {
    auto* self = static_cast<FaultyDevice*>(device->context);
    return self->innerTable_->ioctl(self->innerTable_, command, out);
  }

 private:
  MemoryDevice inner_;
  const BlockDeviceTable* innerTable_;
  BlockDeviceTable table_{};
  Mode mode_ = Mode::kFaithful;
  std::uint64_t index_ = 0;
  std::uint64_t writes_ = 0;
  bool faulted_ = false;
};

}  // namespace platform::fatfs::testing
