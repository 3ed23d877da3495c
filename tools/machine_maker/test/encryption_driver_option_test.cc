// The maker's option that installs the encryption driver's control device.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "platform/machine.h"
#include "tools/machine_maker/maker.h"

namespace tools::machine_maker {
namespace {

using namespace platform;

// Opens the control device and asks its version: 0 when there is none to open.
std::uint32_t DriverVersion(Win32Error& open_error) {
  // The handle is opened with no access rights and no sharing, which is enough to send control
  // codes to the device.
  HANDLE device = CreateFileW(u"\\\\.\\qvfde", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The error is captured straight after CreateFileW, before the control calls below can overwrite
  // it.
  open_error = device == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (device == INVALID_HANDLE_VALUE) return 0;
  std::uint8_t answer[8] = {};
  std::uint32_t returned = 0;
  // The first answer must fill all 8 bytes, because the version is read from bytes 4 and 5.
  EXPECT_TRUE(DeviceIoControl(device, 0x00222000, nullptr, 0, answer, 8, &returned, nullptr));
  EXPECT_EQ(returned, 8u);
  // Codes the driver does not know fail as unknown functions.
  EXPECT_FALSE(DeviceIoControl(device, 0x00222184, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(device);
  // The version is the little-endian 16-bit value in bytes 4 and 5; bytes 06 00 give 6, and bytes
  // 6 and 7 are ignored.
  return answer[4] | (answer[5] << 8);
}

TEST(MachineMakerDriverTest, InstallsTheDriverOnlyWhenAsked) {
  // Runs twice: once without the option (an empty optional) and once asking for version 6. Each
  // run gets its own folder.
  for (const std::optional<std::uint32_t> version : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(6)}) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("machine_maker_driver_" + std::to_string(::getpid()) + (version ? "_v" : "_none"));
    MakerOptions options{Profile::kBiosMbr, folder, 64ull << 20};
    options.encryption_driver_version = version;
    ASSERT_EQ(MakeMachine(options), "");
    ASSERT_EQ(platform::sim::LoadMachine(folder), "");
    Win32Error open_error = ERROR_SUCCESS;
    // Without the option, the open fails and 0 comes back, which value_or(0) expects. With version
    // 6, the device must report 6.
    EXPECT_EQ(DriverVersion(open_error), version.value_or(0));
    EXPECT_EQ(open_error, version ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    platform::sim::UnloadMachine();
    // The error_code overload keeps a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

}  // namespace
}  // namespace tools::machine_maker
