// Arbitrary bytes as a machine folder's "machine.json", loaded as a process loads its
// machine. A description that loads is read through a few facilities and must load again
// from what the machine writes back. Refusals are fine; crashes and sanitizer reports are
// findings. The folder is a machine made by the machine maker, so that the disks section of
// a description can name its image.
//
// Speed: 60 to 110 inputs a second on one core. The machine folder is made once; every
// input is written as the description, loaded as a machine, saved and loaded again, all
// through files.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/firmware.h"
#include "platform/machine.h"
#include "tools/machine_maker/maker.h"

namespace {

std::filesystem::path g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = std::filesystem::temp_directory_path() / ("machine_description_fuzzer." + std::to_string(::getpid()));
  std::filesystem::remove_all(g_folder);
  tools::machine_maker::MakerOptions options;
  options.out = g_folder;
  options.disk_size = 256ull << 20;
  if (!tools::machine_maker::MakeMachine(options).empty()) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(g_folder / platform::sim::kDescriptionFileName, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (!platform::sim::LoadMachine(g_folder).empty()) {
    platform::sim::UnloadMachine();
    return 0;
  }
  (void)platform::sim::MachineEnvironmentVariables();
  platform::FIRMWARE_TYPE type{};
  (void)platform::GetFirmwareType(&type);
  std::uint8_t buffer[64];
  (void)platform::GetFirmwareEnvironmentVariableW(u"BootOrder", u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
                                                  buffer, sizeof buffer);
  {
    platform::sim::MachineRef machine = platform::sim::AcquireMachine();
    if (!machine) std::abort();
    // A description that is a single value loads (no section is required) but is no object
    // to write back; what the machine saves otherwise must load again.
    if (!machine->Tree().data().empty()) {
      platform::sim::UnloadMachine();
      return 0;
    }
    if (!machine->Save()) std::abort();
  }
  if (!platform::sim::LoadMachine(g_folder).empty()) std::abort();
  platform::sim::UnloadMachine();
  return 0;
}
