// machine_booter [<machine folder>]
// Boots the simulated machine in the folder (default: $COMPAT_PROBE_MACHINE): the firmware
// and the pre-boot environment's stand-in (the description's "preboot" section), then the
// RunOnce entries. Exit code 0 when the machine booted, 1 when it could not be loaded or read
// (then nothing ran), 2 on bad usage, 3 when the boot path found no operating system, at the
// firmware's own choice or along the loader's chain after the pre-boot (then nothing ran
// after it).

#include "platform/boot.h"
#include "platform/machine.h"
#include "tools/machine_booter/preboot_stand_in.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {
constexpr int kNoOperatingSystem = 3;
}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (argc == 2 && std::string(argv[1]) != "--help") {
    folder = argv[1];
  } else if (argc == 1 && std::getenv(platform::sim::kMachineEnvironmentVariable) != nullptr) {
    folder = std::getenv(platform::sim::kMachineEnvironmentVariable);
  } else {
    std::cerr << "usage: machine_booter <machine folder>\n"
              << "  (or set " << platform::sim::kMachineEnvironmentVariable << ")\n";
    return 2;
  }
  platform::sim::SetPreBootCallback(tools::machine_booter::PreBootOutcomeOf);
  const platform::sim::BootReport report = platform::sim::BootMachine(folder);
  if (!report.error.empty()) {
    std::cerr << "machine_booter: " << report.error << "\n";
    return 1;
  }
  if (report.no_operating_system) {
    // The machine stops before Windows: nothing Windows would run does.
    std::cout << "firmware of " << folder << ": " << report.preboot << "\nnothing ran\n";
    return kNoOperatingSystem;
  }
  std::cout << "booted " << folder << (report.reboot_was_requested ? " (reboot requested)" : " (cold start)")
            << "\n";
  if (!report.preboot.empty()) std::cout << report.preboot << "\n";
  for (const auto& entry : report.entries) {
    std::cout << "RunOnce " << entry.value_name << ": " << entry.command_line << " -> ";
    if (!entry.error.empty()) {
      std::cout << entry.error << "\n";
    } else {
      std::cout << "exit code " << entry.exit_code << "\n";
    }
  }
  if (report.entries.empty()) std::cout << "no RunOnce entries\n";
  if (report.reboot_requested_again) std::cout << "a new reboot was requested\n";
  return 0;
}
