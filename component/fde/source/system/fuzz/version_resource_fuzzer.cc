// Arbitrary bytes as an executable whose version resource is read: the file lies in a
// temporary host folder and goes through the version calls of the platform and the
// system's reader of company, product, version and description. Refusals are fine;
// crashes and sanitizer reports are findings.
//
// Speed: 180 to 360 inputs a second on one core: every input is written as a file and read
// back through the platform's file calls.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/path_resolver.h"
#include "system/file_version_info.h"

namespace {

std::filesystem::path g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = std::filesystem::temp_directory_path() / ("version_resource_fuzzer." + std::to_string(::getpid()));
  std::filesystem::create_directories(g_folder);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  });
  if (!platform::SetHostRoot(g_folder.string())) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(g_folder / "bootmgfw.efi", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fde::system::FileVersionInfo info;
  (void)fde::system::ReadFileVersionInfo(nullptr, u"\\bootmgfw.efi", info);
  return 0;
}
