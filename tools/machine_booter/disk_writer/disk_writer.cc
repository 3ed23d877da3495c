// disk_writer raw <first sector> <count> <bytes>   (machine from COMPAT_PROBE_MACHINE)
// disk_writer file <C:\path> <count> <bytes>
// A program of the simulated machine for the power-cut tests: `count` writes of `bytes`
// bytes each, write i (from 1) filled with the byte value i, through the seam - to the raw
// boot disk from the given sector on, or into a new file. Exit code 0 when all were written,
// 1 on a failure.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/handle.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: disk_writer raw <first sector> <count> <bytes> | file <path> <count> <bytes>\n";
    return 2;
  }
  const std::string mode = argv[1];
  const std::string target = argv[2];
  const unsigned long count = std::strtoul(argv[3], nullptr, 10);
  const unsigned long bytes = std::strtoul(argv[4], nullptr, 10);
  const std::string path = mode == "raw" ? "\\\\.\\PhysicalDrive0" : target;
  const std::u16string name(path.begin(), path.end());
  const platform::HANDLE handle =
      platform::CreateFileW(name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                            mode == "raw" ? platform::OPEN_EXISTING : platform::CREATE_ALWAYS,
                            platform::FILE_FLAG_WRITE_THROUGH, nullptr);
  if (handle == platform::INVALID_HANDLE_VALUE) {
    std::cerr << "cannot open " << path << "\n";
    return 1;
  }
  if (mode == "raw" &&
      !platform::SetFilePointerEx(handle, static_cast<std::int64_t>(std::stoull(target) * 512), nullptr,
                                  platform::FILE_BEGIN)) {
    return 1;
  }
  for (unsigned long i = 1; i <= count; ++i) {
    const std::vector<std::uint8_t> chunk(bytes, static_cast<std::uint8_t>(i));
    std::uint32_t written = 0;
    if (!platform::WriteFile(handle, chunk.data(), static_cast<std::uint32_t>(bytes), &written, nullptr) ||
        written != bytes) {
      std::cerr << "write " << i << " failed\n";
      return 1;
    }
  }
  platform::CloseHandle(handle);
  return 0;
}
