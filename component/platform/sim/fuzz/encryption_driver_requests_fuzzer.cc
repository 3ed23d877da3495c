// Arbitrary requests to the simulated encryption driver's control device, on a handle bound
// to the machine's managed disk in an arbitrary base state: the device reads every request
// buffer it is handed, and the requests that move the disk write the outcome back into the
// description, which must load again (with the image's first sector put back: a clean-up
// writes whatever MBR it is handed there, as the driver does). Refusals are fine; crashes and
// sanitizer reports are findings.
//
// The machine is made once per process, in memory-backed storage where there is some (the
// description is written back with a flush to the disk), and reloaded only after a request
// that changed its description file or the image's first sector: most requests are refused
// and leave both as they were.
//
// Rate: tens of inputs a second, not 1,000. What is left is the check itself: a request
// that moves the disk writes the whole description back, and proving that it loads again
// means parsing and validating the machine's whole description and attaching its disks,
// which under the sanitizers costs far more than the request itself; the mutations that
// reach new states are the ones that pay it. Skipping that reload would leave the
// written-back states unchecked.
//
// Input: base state (1 byte, taken modulo 13), request function (1 byte, 0x800 + value),
// method (1 byte, low two bits), output size (2 bytes), then the request's input buffer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/handle.h"
#include "platform/ioctl.h"
#include "platform/machine.h"
#include "tools/machine_maker/maker.h"

namespace {

std::filesystem::path g_folder;
std::vector<char> g_sector0(512);

std::pair<ino_t, std::int64_t> g_description;  // the description file as last loaded

std::filesystem::path Image() { return g_folder / "disks" / "disk0.img"; }

// The description is written back by renaming a new file over it: a new inode or a new
// modification time means it was.
std::pair<ino_t, std::int64_t> DescriptionStamp() {
  struct stat status {};
  if (::stat((g_folder / platform::sim::kDescriptionFileName).c_str(), &status) != 0) std::abort();
  return {status.st_ino, std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

std::vector<char> FirstSector() {
  std::vector<char> sector(g_sector0.size());
  std::ifstream(Image(), std::ios::binary).read(sector.data(), static_cast<std::streamsize>(sector.size()));
  return sector;
}

std::filesystem::path ScratchFolder() {
  std::error_code error;
  const std::filesystem::path memory = "/dev/shm";
  if (std::filesystem::is_directory(memory, error) && ::access(memory.c_str(), W_OK) == 0) return memory;
  return std::filesystem::temp_directory_path();
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

void SetBaseState(std::uint32_t base) {
  platform::sim::MachineRef machine = platform::sim::AcquireMachine();
  if (!machine) std::abort();
  auto& disk = machine->Tree().get_child("encryption_driver.disks").begin()->second;
  disk.put("base_state", base);
  disk.erase("runtime_state");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = ScratchFolder() / ("encryption_driver_requests_fuzzer." + std::to_string(::getpid()));
  std::filesystem::remove_all(g_folder);
  tools::machine_maker::MakerOptions options;
  options.out = g_folder;
  options.disk_size = 160ull << 20;
  options.encryption_driver_version = 6;
  if (const std::string error = tools::machine_maker::MakeMachine(options); !error.empty()) Fail(error);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  });
  std::ifstream(Image(), std::ios::binary).read(g_sector0.data(), static_cast<std::streamsize>(g_sector0.size()));
  if (const std::string error = platform::sim::LoadMachine(g_folder); !error.empty()) Fail(error);
  g_description = DescriptionStamp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  SetBaseState(data[0] % 13);
  const std::uint32_t function = 0x800u + data[1];
  const std::uint32_t code = (0x22u << 16) | (function << 2) | (data[2] & 3u);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(data[3]) | (static_cast<std::size_t>(data[4]) << 8));
  const std::vector<std::uint8_t> in(data + 5, data + size);

  platform::HANDLE device = platform::CreateFileW(u"\\\\.\\qvfde", platform::GENERIC_READ | platform::GENERIC_WRITE, 0,
                                                  nullptr, platform::OPEN_EXISTING, 0, nullptr);
  if (device == platform::INVALID_HANDLE_VALUE) Fail("the control device does not open");
  // Bound to the managed disk by its runtime id, as the facade's disks are.
  std::uint8_t open[16] = {16, 0, 0, 0, 0, 0, 0, 0, 1};
  std::uint32_t returned = 0;
  if (!platform::DeviceIoControl(device, 0x002221B8, open, sizeof open, nullptr, 0, &returned, nullptr))
    Fail("the managed disk does not open");
  (void)platform::DeviceIoControl(device, code, in.empty() ? nullptr : in.data(), static_cast<std::uint32_t>(in.size()),
                                  out.empty() ? nullptr : out.data(), static_cast<std::uint32_t>(out.size()), &returned,
                                  nullptr);
  if (returned > out.size()) std::abort();
  platform::CloseHandle(device);

  // What the device wrote back loads again.
  const auto description = DescriptionStamp();
  if (description == g_description && FirstSector() == g_sector0) return 0;
  platform::sim::UnloadMachine();
  {
    std::fstream image(Image(), std::ios::binary | std::ios::in | std::ios::out);
    image.write(g_sector0.data(), static_cast<std::streamsize>(g_sector0.size()));
  }
  if (const std::string error = platform::sim::LoadMachine(g_folder); !error.empty()) Fail(error);
  g_description = DescriptionStamp();
  return 0;
}
