#pragma once
// The simulated power cut: "power.cutAfterWrites" N in the description ends the process that
// loads the machine right after its N-th disk write, as a crash would (SIGKILL: no handler,
// no flush, no exit code). With "power.cutTorn" true that last write lands only in part.
// A disk write is one transfer into a disk image: a raw write through a disk, volume or
// driver handle, or one block write of the FAT kit under a volume's files.
//
// The request is taken out of the description by the process that arms it, so the next
// process (the booter, the next run) starts with the power on. The booter's own process
// never arms it: the cut belongs to the program it starts.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/fatfs/block_device.h"
#include "platform/machine.h"

namespace platform::sim::storage {

// Reads and removes the request (saving the description); arms the counter of this process.
// Returns the message naming the field when the request cannot be read.
std::string ArmPowerCut(Machine& machine);
// This process never arms a cut (the machine booter).
void ExemptProcessFromPowerCut();

// How many bytes of a write of `size` bytes land; `cut` tells that the process ends after it.
std::size_t PowerCutAllowance(std::size_t size, bool& cut);
// Ends the process at once.
[[noreturn]] void CutPower();

// A FAT kit block device whose writes count as disk writes; valid while `inner` lives. Its
// transfers and flushes also go to the I/O counters of disk `disk` (platform/io_counters.h).
class CountingBlockDevice {
 public:
  CountingBlockDevice(const fatfs::BlockDeviceTable* inner, std::uint32_t disk);
  const fatfs::BlockDeviceTable* table() const { return &table_; }

 private:
  static fatfs::DSTATUS Initialize(const fatfs::BlockDeviceTable* device);
  static fatfs::DSTATUS Status(const fatfs::BlockDeviceTable* device);
  static fatfs::DRESULT Read(const fatfs::BlockDeviceTable* device, std::uint8_t* buffer, std::uint32_t sector,
                             std::uint32_t count);
  static fatfs::DRESULT Write(const fatfs::BlockDeviceTable* device, const std::uint8_t* buffer,
                              std::uint32_t sector, std::uint32_t count);
  static fatfs::DRESULT Ioctl(const fatfs::BlockDeviceTable* device, std::uint8_t command, void* out);

  const fatfs::BlockDeviceTable* inner_;
  std::uint32_t disk_;
  fatfs::BlockDeviceTable table_;
};

}  // namespace platform::sim::storage
