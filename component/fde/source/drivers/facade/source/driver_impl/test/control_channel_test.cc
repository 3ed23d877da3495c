/*
 * Tests the driver control channel: the IOCTL code table, opening the control device and disks,
 * RequestCtl's checks and its mapping of driver last-error values to result codes and trace lines,
 * and the ExportedSymbol and NtStatusToWin32Error helpers. Each test runs on the DriverMachineTest
 * fixture's simulated machine. A ScopedDeviceHook on the control device path records the requests
 * sent and serves canned DeviceAnswer values, given as data, bytes returned and last error.
 * Assertions read the fixture's trace lines through Traced and Lines.
 */
#include "drivers/facade/source/driver_impl/control_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "drivers/facade/source/driver_impl/exported_symbol.h"
#include "drivers/facade/source/driver_impl/ioctl_codes.h"
#include "driver_machine_fixture.h"
#include "platform/device_hook.h"
#include "platform/ntdll.h"

namespace fde::drivers::impl {
namespace {

using platform::sim::DeviceAnswer;
using platform::sim::ScopedDeviceHook;

class ControlChannelTest : public testing::DriverMachineTest {};

// Entry i of kIoctlCodes is compared with expected[i], so reordering the table fails this test
// even when every code is still right; the entry's name is printed to identify a mismatch.
TEST_F(ControlChannelTest, CodesAreBuiltFromDeviceTypeFunctionAndMethod) {
  // The codes as the driver defines them; each must come out of its function and method.
  const std::array<std::uint32_t, 40> expected = {
      0x00222000, 0x00222004, 0x00222008, 0x0022200C, 0x00222010, 0x00222014, 0x00222020, 0x00222024,
      0x00222028, 0x0022202C, 0x00222030, 0x00222034, 0x00222038, 0x0022203C, 0x00222162, 0x00222165,
      0x00222170, 0x00222175, 0x00222180, 0x00222184, 0x00222190, 0x00222198, 0x002221A0, 0x002221A4,
      0x002221A8, 0x002221B0, 0x002221B4, 0x002221B8, 0x002221C0, 0x002221C8, 0x002221CC, 0x002221D0,
      0x002221D4, 0x002221D8, 0x002221DD, 0x002221E1, 0x002221E4, 0x002221E8, 0x002221EC, 0x002221F0};
  for (std::size_t i = 0; i < kIoctlCodes.size(); ++i) EXPECT_EQ(kIoctlCodes[i].code, expected[i]) << kIoctlCodes[i].name;
}

// Opening the control device fails with kControlDeviceNotAvailable, traces that, and leaves the
// holder closed.
TEST_F(ControlChannelTest, WithoutDriverTheControlDeviceIsNotAvailable) {
  LoadMachine("");
  ulo::File device;
  EXPECT_EQ(CreateControlDevice(tracer_.get(), device), kControlDeviceNotAvailable);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_TRUE(Traced("control device is not available"));

  // Whatever the open failed with, the answer is the same.
  ScopedDeviceHook hook(kControlDevicePath);
  hook.SetOpenError(platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateControlDevice(tracer_.get(), device), kControlDeviceNotAvailable);
}

TEST_F(ControlChannelTest, ClosedHolderSendsNothing) {
  ScopedDeviceHook hook(kControlDevicePath);
  ulo::File closed;
  std::uint8_t out[8] = {};
  // RequestCtl takes the code, then the input pointer and size, the output pointer and size, and
  // last the minimal output size. The closed holder is refused with kInvalidState before any
  // request goes out, so the hook records nothing.
  EXPECT_EQ(RequestCtl(tracer_.get(), closed, IOCTL_FDE_GET_VERSION, nullptr, 0, out, 8, 8),
            ulo::result::kInvalidState);
  EXPECT_TRUE(hook.Requests().empty());
  EXPECT_TRUE(Traced("controlDevice is not valid. First open the driver then request for its functions."));
}

TEST_F(ControlChannelTest, DriverErrorsBecomeResultCodes) {
  ScopedDeviceHook hook(kControlDevicePath);
  ulo::File device;
  ASSERT_EQ(CreateControlDevice(tracer_.get(), device), 0);
  struct Case {
    std::uint32_t lastError;
    std::uint32_t result;
    const char* level;
    const char* message;
  };
  // Each case gives the driver's last error, the expected result code, and the level and message
  // of the second trace line. Several non-driver errors share one result with an empty message.
  const Case cases[] = {
      {0xE0000000, 0xA0220017, "WRN", "encrypted disk not found"},
      {0xE0000001, 0xA0020006, "ERR", "Failed to connect to Crypto Module Kernel Mode"},
      {0xE0009901, 0xA0220009, "ERR", "operation lock is acquired"},
      {0xE0009902, 0xA022000A, "ERR", "operation lock is not acquired"},
      {0xE0009903, 0xA022000B, "ERR", "management lock is set"},
      {0xE0009904, 0xA022000C, "ERR", "wrong management lock owner key"},
      {0xE0009905, 0xA022000D, "ERR", "management lock is already set"},
      {0xE0009906, 0xA022000E, "ERR", "management lock is forbidden"},
      {0xE0009907, 0x80010100, "WRN", ""},
      {0xE0009908, 0xA0220014, "ERR", "operation is forbidden for legacy disk"},
      {0xE0009909, 0xA0250001, "WRN", "defrag protection is disabled in the qvfdefsf driver"},
      {111, 0x80000044, "WRN", ""},
      {122, 0x80000044, "WRN", ""},
      {234, 0x80000044, "WRN", ""},
  };
  for (const Case& c : cases) {
    // An answer with no data, zero bytes returned and the case's last error makes DeviceIoControl
    // fail with that error.
    hook.SetAnswer(IOCTL_FDE_REVERT_TO_BASE_STATE, DeviceAnswer{{}, 0, c.lastError});
    // The line count is taken before the call so that exactly two new lines can be checked: first
    // the DeviceIoControl failure, then the mapped message at the case's level.
    const std::size_t before = Lines().size();
    EXPECT_EQ(static_cast<std::uint32_t>(
                  RequestCtl(tracer_.get(), device, IOCTL_FDE_REVERT_TO_BASE_STATE, nullptr, 0, nullptr, 0, 0)),
              c.result)
        << std::hex << c.lastError;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_NE(ulo::testing::BodyOf(lines[before]).find("::DeviceIoControl() failed"), std::string::npos);
    EXPECT_EQ(ulo::testing::LevelOf(lines[before + 1]), c.level) << std::hex << c.lastError;
    const std::string body = ulo::testing::BodyOf(lines[before + 1]);
    // The message is the text after "message: " (9 characters). An empty expected message means
    // nothing follows the prefix.
    EXPECT_EQ(body.substr(body.find("message: ") + 9), c.message);
  }
}

TEST_F(ControlChannelTest, ShortAnswersAreRefusedUnlessAnyLengthIsAccepted) {
  ScopedDeviceHook hook(kControlDevicePath);
  ulo::File device;
  ASSERT_EQ(CreateControlDevice(tracer_.get(), device), 0);
  // The answer reports 6 bytes against a minimum of 8, so it is refused and the trace shows both
  // numbers. With a minimum of 0 the same 6 bytes are accepted, and so is an answer of 0 bytes.
  hook.SetAnswer(IOCTL_FDE_GET_VERSION, DeviceAnswer{{8, 0, 0, 0, 6, 0}, 6, 0});
  std::uint8_t out[8] = {};
  EXPECT_EQ(RequestCtl(tracer_.get(), device, IOCTL_FDE_GET_VERSION, nullptr, 0, out, 8, 8), kShortAnswer);
  EXPECT_TRUE(Traced("Output data size validation failed. bytesReturned=6, minimalOutputSize=8"));
  EXPECT_EQ(RequestCtl(tracer_.get(), device, IOCTL_FDE_GET_VERSION, nullptr, 0, out, 8, 0), 0);
  hook.SetAnswer(IOCTL_FDE_GET_VERSION, DeviceAnswer{{}, 0, 0});
  EXPECT_EQ(RequestCtl(tracer_.get(), device, IOCTL_FDE_GET_VERSION, nullptr, 0, out, 8, 0), 0);
}

TEST_F(ControlChannelTest, OpenDiskDeviceNamesTheDiskInItsFailure) {
  LoadMachine("");
  ulo::File disk;
  // Drive 0 exists on the simulated machine and opens. Drive 7 fails with a negative code, and the
  // trace names the path.
  EXPECT_EQ(OpenDiskDevice(tracer_.get(), u"\\\\.\\PhysicalDrive0", disk), 0);
  EXPECT_TRUE(disk.IsOpen());
  ulo::File missing;
  EXPECT_LT(OpenDiskDevice(tracer_.get(), u"\\\\.\\PhysicalDrive7", missing), 0);
  EXPECT_TRUE(Traced("Failed to open disk handle to \\\\.\\PhysicalDrive7"));
}

TEST_F(ControlChannelTest, ExportedSymbolResolvesOnceAndReportsWhatIsMissing) {
  system::ExportedSymbol<platform::RtlNtStatusToDosErrorFunction> convert(tracer_.get(), u"ntdll.dll",
                                                                          "RtlNtStatusToDosError");
  // The first Initialize resolves the export. A second one returns kAlreadyDone and keeps the
  // resolved address.
  ASSERT_EQ(convert.Initialize(), 0);
  EXPECT_EQ(convert.get()(static_cast<std::int32_t>(0xC0000022u)), 5u);
  EXPECT_EQ(convert.Initialize(), ulo::result::kAlreadyDone);
  EXPECT_NE(convert.get(), nullptr);  // the first module and address stay

  // An export that is not in the module yields the Win32 ERROR_PROC_NOT_FOUND result, and the
  // trace names both the symbol and the module.
  system::ExportedSymbol<platform::RtlNtStatusToDosErrorFunction> missing(tracer_.get(), u"ntdll.dll", "NoSuchExport");
  EXPECT_EQ(missing.Initialize(), ulo::ResultFromWin32Error(platform::ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(Traced("Failed to get symbol 'NoSuchExport' from module 'ntdll.dll'"));
}

TEST_F(ControlChannelTest, NtStatusConversionFallsBackWhenNtdllIsMissing) {
  // An unknown status gives 317. Once ntdll is unavailable, a status that converted to 1117 above
  // also gives 317, so 317 is the fallback in both cases.
  EXPECT_EQ(system::NtStatusToWin32Error(tracer_.get(), static_cast<std::int32_t>(0xC0000185u)), 1117u);
  EXPECT_EQ(system::NtStatusToWin32Error(tracer_.get(), static_cast<std::int32_t>(0xC0DEC0DEu)), 317u);
  platform::sim::ScopedNtdllUnavailable unavailable;
  EXPECT_EQ(system::NtStatusToWin32Error(tracer_.get(), static_cast<std::int32_t>(0xC0000185u)), 317u);
}

}  // namespace
}  // namespace fde::drivers::impl
