/*
 * Moves a managed disk between base states without a request from the control device, and writes
 * the new state into the machine's section. Decryption completion also broadcasts the
 * disk-state-changed device event, which carries the updated passport, and reports how many
 * windows received it. The update test-boot outcome only changes the state.
 */
#include <vector>

#include "platform/machine.h"
#include "platform/sim_encryption_driver.h"
#include "platform/window.h"
#include "sim/driver/driver_config.h"
#include "sim/driver/state_requests.h"

namespace platform::sim {
namespace {

// {EFF07547-EC5A-4516-B614-89F21D44E297} in storage order.
constexpr std::uint8_t kDiskStateChangedEvent[16] = {0x47, 0x75, 0xF0, 0xEF, 0x5A, 0xEC, 0x16, 0x45,
                                                     0xB6, 0x14, 0x89, 0xF2, 0x1D, 0x44, 0xE2, 0x97};
// The event's data: eight bytes, then the passport record.
constexpr std::size_t kPassportOffset = 8;

}  // namespace

std::string FinishEncryptionDriverDecryption(std::uint64_t runtime_id, std::size_t* windows_reached) {
  // Zeroed first so that every early return reports no window reached.
  if (windows_reached != nullptr) *windows_reached = 0;
  std::vector<std::uint8_t> data(kPassportOffset + driver::kPassportSize, 0);
  {
    auto machine = AcquireMachine();
    if (!machine) return "no machine is loaded";
    driver::ManagedDisk disk;
    if (std::string error = driver::MoveDiskOnItsOwn(*machine, runtime_id, driver::base::kDecryptionInProgress,
                                                     driver::base::kDecryptionComplete, disk);
        !error.empty())
      return error;
    // The first eight bytes of the event data stay zero, and the passport follows at offset 8.
    driver::EncodePassport(disk, data.data() + kPassportOffset);
  }
  // Raised without the machine held: the listener's thread may read the machine meanwhile.
  const std::size_t reached = RaiseCustomDeviceEvent(u"\\\\.\\PhysicalDrive0", kDiskStateChangedEvent, data);
  if (windows_reached != nullptr) *windows_reached = reached;
  return {};
}

std::string EndEncryptionDriverUpdateTestBoot(std::uint64_t runtime_id, bool passed) {
  auto machine = AcquireMachine();
  if (!machine) return "no machine is loaded";
  driver::ManagedDisk disk;
  // The machine stays held through the move, and no event is raised for this transition.
  return driver::MoveDiskOnItsOwn(*machine, runtime_id, driver::base::kUpdateInitiatedForBootDisk,
                                  passed ? driver::base::kUpdateTestBootPassed : driver::base::kUpdateTestBootFailed,
                                  disk);
}

}  // namespace platform::sim
