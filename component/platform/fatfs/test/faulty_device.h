#pragma once
// A block device over a byte vector that fails one chosen write, or dies at it (that write
// and every later one are lost while still answered as done, as with a power cut), or
// tears one (the first half of its sectors lands, then it fails, or the device dies there),
// or refuses every write while claiming to be writable (a stream that is read-only below
// the kit's notice). It keeps a log of every transfer, so tests can see how the kit
// split its reads and writes.

#include <cstdint>
#include <vector>

#include "platform/fatfs/memory_device.h"

namespace platform::fatfs::testing {

class FaultyDevice {
 public:
  enum class Mode { kFaithful, kFailOne, kDieAt, kTearOne, kTearAndDieAt, kRefuseAll };

  struct Transfer {
    bool write;
    std::uint32_t sector;
    std::uint32_t count;
    bool operator==(const Transfer&) const = default;
  };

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
    log_.clear();
  }
  void Heal() { mode_ = Mode::kFaithful; }
  std::uint64_t writes() const { return writes_; }
  bool faulted() const { return faulted_; }
  // Every read and write since the last Arm, in order.
  const std::vector<Transfer>& log() const { return log_; }

 private:
  static DRESULT Write(const BlockDeviceTable* device, const std::uint8_t* buffer,
                       std::uint32_t sector, std::uint32_t count) {
    auto* self = static_cast<FaultyDevice*>(device->context);
    const std::uint64_t index = self->writes_++;
    self->log_.push_back(Transfer{true, sector, count});
    // A torn transfer: the first half of its sectors reached the medium before it broke
    // off (none of a single sector).
    const auto tear = [&] {
      self->faulted_ = true;
      return self->innerTable_->write(self->innerTable_, buffer, sector, count / 2);
    };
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
      case Mode::kTearOne:
        if (index == self->index_) {
          tear();
          return RES_ERROR;
        }
        break;
      case Mode::kTearAndDieAt:
        if (index == self->index_) return tear();
        if (index > self->index_) return RES_OK;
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
    self->log_.push_back(Transfer{false, sector, count});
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
  std::vector<Transfer> log_;
};

}  // namespace platform::fatfs::testing
