/*
 * Simulates a power failure after a configured number of disk writes, and wraps a fatfs block
 * device so its traffic feeds the io counters. `ArmPowerCut` reads `power.cutAfterWrites` and
 * `power.cutTorn`, removes them and saves the description before arming.
 * `CountingBlockDevice::Write` then asks `PowerCutAllowance` how much of each write lands, and on
 * the cut write it writes that part and kills the process. The other callbacks forward to the
 * inner device, counting successful reads and each sync request. `ExemptProcessFromPowerCut`
 * disarms the calling process.
 */
#include "sim/storage/power_cut.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <unistd.h>
#include <vector>

#include "platform/io_counters.h"
#include "sim/storage/zero_writes.h"
#include "sim/text.h"

namespace platform::sim::storage {
namespace {

struct PowerCutState {
  bool exempt = false;
  bool armed = false;
  std::uint64_t cut_after = 0;  // writes
  bool torn = false;
  std::uint64_t writes = 0;
};

PowerCutState& State() {
  static PowerCutState state;
  return state;
}

// A torn write lands its first half: whole 512-byte sectors when it spans several, else the
// first half of its bytes (a sector that is only partly new).
std::size_t TornPart(std::size_t size) {
  const std::size_t half = size / 2;
  // Example: 1536 bytes gives a half of 768, rounded down to 512, so one whole sector lands; 600
  // bytes lands 300 bytes.
  return size >= 1024 ? half - half % 512 : half;
}

}  // namespace

std::string ArmPowerCut(Machine& machine) {
  PowerCutState& state = State();
  // Resetting first means any early return leaves the process unarmed with a fresh write count.
  state.armed = false;
  state.writes = 0;
  Tree* power = Child(machine.Tree(), "power");
  // No power node or no setting means there is nothing to arm, and that is not an error.
  if (power == nullptr || Child(*power, "cutAfterWrites") == nullptr) return {};
  const std::optional<std::uint64_t> after = ParseUnsigned(GetText(*power, "cutAfterWrites"));
  if (!after || *after == 0) return "power.cutAfterWrites: expected a number from 1";
  const std::optional<bool> torn = ParseBool(GetText(*power, "cutTorn", "false"));
  if (!torn) return "power.cutTorn: expected true or false";
  // An exempt process still validates the settings but leaves them in the description and stays
  // unarmed.
  if (state.exempt) return {};
  // The settings are removed and saved before arming, so a machine started again from the saved
  // description does not cut a second time.
  power->erase("cutAfterWrites");
  power->erase("cutTorn");
  std::string error;
  if (!machine.Save(&error)) return "cannot take the power cut out of the description: " + error;
  state.armed = true;
  state.cut_after = *after;
  state.torn = *torn;
  return {};
}

void ExemptProcessFromPowerCut() {
  State().exempt = true;
  State().armed = false;
}

std::size_t PowerCutAllowance(std::size_t size, bool& cut) {
  PowerCutState& state = State();
  cut = false;
  if (!state.armed || size == 0) return size;
  // Only armed, non-empty writes are counted: with `cut_after` 3, writes 1 and 2 pass and the
  // third is the cut.
  if (++state.writes < state.cut_after) return size;
  cut = true;
  return state.torn ? TornPart(size) : size;
}

// Reports on stderr, then sends `SIGKILL`, so `atexit` handlers such as the counters' record and
// any buffered stream flushes do not run.
void CutPower() {
  std::cerr << "[simulated machine] power cut after disk write " << State().writes
            << (State().torn ? " (torn)" : "") << "\n";
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

// The table's context is `this`, so the callbacks find the wrapper through `device->context`; the
// object must stay at its address while the table is in use.
CountingBlockDevice::CountingBlockDevice(const fatfs::BlockDeviceTable* inner, std::uint32_t disk)
    : inner_(inner), disk_(disk), table_{&Initialize, &Status, &Read, &Write, &Ioctl, this} {}

namespace {
std::uint64_t TransferBytes(const fatfs::BlockDeviceTable* device, std::uint32_t count) {
  std::uint16_t sector_size = 0;
  // The byte count uses the inner device's sector size; a failing ioctl counts 0 bytes.
  if (device->ioctl(device, fatfs::GET_SECTOR_SIZE, &sector_size) != fatfs::RES_OK) return 0;
  return std::uint64_t(count) * sector_size;
}
}  // namespace

fatfs::DSTATUS CountingBlockDevice::Initialize(const fatfs::BlockDeviceTable* device) {
  const fatfs::BlockDeviceTable* inner = static_cast<CountingBlockDevice*>(device->context)->inner_;
  return inner->initialize(inner);
}

fatfs::DSTATUS CountingBlockDevice::Status(const fatfs::BlockDeviceTable* device) {
  const fatfs::BlockDeviceTable* inner = static_cast<CountingBlockDevice*>(device->context)->inner_;
  return inner->status(inner);
}

fatfs::DRESULT CountingBlockDevice::Read(const fatfs::BlockDeviceTable* device, std::uint8_t* buffer,
                                         std::uint32_t sector, std::uint32_t count) {
  const auto* self = static_cast<CountingBlockDevice*>(device->context);
  const fatfs::DRESULT result = self->inner_->read(self->inner_, buffer, sector, count);
  if (result == fatfs::RES_OK) CountDiskRead(self->disk_, TransferBytes(self->inner_, count));
  return result;
}

fatfs::DRESULT CountingBlockDevice::Ioctl(const fatfs::BlockDeviceTable* device, std::uint8_t command, void* out) {
  const auto* self = static_cast<CountingBlockDevice*>(device->context);
  // A sync is counted as a flush before forwarding, whatever the inner result.
  if (command == fatfs::CTRL_SYNC) CountDiskFlush(self->disk_);
  return self->inner_->ioctl(self->inner_, command, out);
}

fatfs::DRESULT CountingBlockDevice::Write(const fatfs::BlockDeviceTable* device, const std::uint8_t* buffer,
                                          std::uint32_t sector, std::uint32_t count) {
  const fatfs::BlockDeviceTable* inner = static_cast<CountingBlockDevice*>(device->context)->inner_;
  std::uint16_t sector_size = 0;
  // A zero count or an unknown sector size bypasses both the cut check and the counting.
  if (count == 0 || inner->ioctl(inner, fatfs::GET_SECTOR_SIZE, &sector_size) != fatfs::RES_OK || sector_size == 0)
    return inner->write(inner, buffer, sector, count);
  bool cut = false;
  const std::size_t size = std::size_t(count) * sector_size;
  const std::size_t landed = PowerCutAllowance(size, cut);
  if (!cut) {
    // All-zero data on a writable device goes through `WriteZerosOverHoles`; either path counts
    // the full size on success.
    const bool zeros = buffer != nullptr && (inner->status(inner) & fatfs::STA_PROTECT) == 0 && AllZero(buffer, size);
    const fatfs::DRESULT result =
        zeros ? WriteZerosOverHoles(inner, buffer, sector, count) : inner->write(inner, buffer, sector, count);
    if (result == fatfs::RES_OK) CountDiskWrite(static_cast<CountingBlockDevice*>(device->context)->disk_, size);
    return result;
  }
  // The landed part is written as whole sectors, then any partial tail is merged into a read of
  // the old sector, e.g. 300 of 512 bytes keeps the last 212 old bytes. Write errors are ignored
  // because the process dies next.
  const std::uint32_t whole = static_cast<std::uint32_t>(landed / sector_size);
  if (whole > 0) inner->write(inner, buffer, sector, whole);
  if (const std::size_t rest = landed % sector_size; rest != 0) {
    std::vector<std::uint8_t> partial(sector_size);
    if (inner->read(inner, partial.data(), sector + whole, 1) == fatfs::RES_OK) {
      std::memcpy(partial.data(), buffer + std::size_t(whole) * sector_size, rest);
      inner->write(inner, partial.data(), sector + whole, 1);
    }
  }
  CutPower();
}

}  // namespace platform::sim::storage
