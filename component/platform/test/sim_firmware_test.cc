/*
 * Exercises the simulated firmware-variable calls, each test on a fresh TempMachine. The tests
 * cover the privilege check, the BIOS profile refusing variable reads, the UEFI profile's buffer
 * rules and error codes, and writes and deletes that survive a Reload. SystemEnvironmentPrivilege
 * supplies a thread token with the privilege enabled. Tests that hold the guard declare their
 * TempMachine first, so the guard's RevertToSelf runs before the machine is unloaded.
 */
#include "platform/firmware.h"
#include "platform/security.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::sim {
namespace {

using testing::TempMachine;

constexpr char16_t kGlobal[] = u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}";

// Enables SeSystemEnvironmentPrivilege on this thread for the guard's lifetime.
class SystemEnvironmentPrivilege {
 public:
  // Impersonation gives the thread its own token, and the privilege is enabled on that token only.
  // EXPECT is used rather than ASSERT because a constructor cannot return early; a failed step is
  // recorded and the remaining steps still run.
  SystemEnvironmentPrivilege() {
    EXPECT_TRUE(ImpersonateSelf(SecurityImpersonation));
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenThreadToken(nullptr, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, false, &token));
    TOKEN_PRIVILEGES wanted{1, {{LUID{}, SE_PRIVILEGE_ENABLED}}};
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, SE_SYSTEM_ENVIRONMENT_NAME, &wanted.Privileges[0].Luid));
    EXPECT_TRUE(AdjustTokenPrivileges(token, false, &wanted, 0, nullptr, nullptr));
    CloseHandle(token);
  }
  // Dropping the thread token also drops the enabled privilege, so the next guard or test starts
  // without it.
  ~SystemEnvironmentPrivilege() { RevertToSelf(); }
};

TEST(SimFirmware, VariablesNeedThePrivilege) {
  TempMachine machine;
  std::uint8_t buffer[16];
  // No guard is held here, so the read fails with a zero return before any variable is looked up.
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(u"BootOrder", kGlobal, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
}

TEST(SimFirmware, BiosMachineHasNoVariables) {
  TempMachine machine(Profile::Windows10x64Bios);
  SystemEnvironmentPrivilege privilege;
  FIRMWARE_TYPE type{};
  ASSERT_TRUE(GetFirmwareType(&type));
  EXPECT_EQ(type, FirmwareTypeBios);
  char16_t nothing[1] = {0};
  std::uint8_t buffer[2] = {};
  // The privilege is held, so on the BIOS profile ERROR_INVALID_FUNCTION reports the firmware type
  // rather than a missing right.
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(nothing, u"{00000000-0000-0000-0000-000000000000}", buffer, 2), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST(SimFirmware, ReadsFollowTheBufferRulesAndMissingIsEnvvarNotFound) {
  TempMachine machine;
  SystemEnvironmentPrivilege privilege;
  FIRMWARE_TYPE type{};
  ASSERT_TRUE(GetFirmwareType(&type));
  EXPECT_EQ(type, FirmwareTypeUefi);
  std::uint8_t buffer[512] = {};
  // The probe for UEFI support: an empty name cannot exist.
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(u"", u"{00000000-0000-0000-0000-000000000000}", buffer, 2), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  // A name that is absent under a valid vendor GUID gives ERROR_ENVVAR_NOT_FOUND, the same code as
  // the empty-name probe.
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(u"BootNext", kGlobal, buffer, 2), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(u"BootOrder", kGlobal, buffer, 2), 0u);
  // BootOrder exists but is larger than 2 bytes, so the size check fails with a zero return.
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::uint32_t attributes = 0;
  // Four bytes are enough, and 4 is returned, so BootOrder holds two 16-bit entries; the Ex
  // variant also reports the stored attributes.
  ASSERT_EQ(GetFirmwareEnvironmentVariableExW(u"BootOrder", kGlobal, buffer, 4, &attributes), 4u);
  EXPECT_EQ(attributes, 7u);
  EXPECT_EQ(buffer[2], 1);  // Boot0001 second
  const std::uint32_t option = GetFirmwareEnvironmentVariableW(u"Boot0000", kGlobal, buffer, sizeof(buffer));
  ASSERT_GT(option, 6u);
  // Bytes 4 and 5 are read little-endian, so bytes 0x2C, 0x00 would give a length of 44.
  const std::uint16_t path_length = buffer[4] | (buffer[5] << 8);
  EXPECT_EQ(buffer[6], 'W');  // description "Windows Boot Manager" after attributes and length
  // The value option - 4 indexes the first of the variable's last four bytes.
  EXPECT_EQ(buffer[option - 4], 0x7F);  // the device path ends with the end node
  EXPECT_GT(path_length, 4u);
  // GUID text that cannot be parsed is rejected with ERROR_INVALID_PARAMETER rather than treated
  // as a missing variable.
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(u"BootOrder", u"not-a-guid", buffer, 4), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SimFirmware, WritesAndDeletesPersist) {
  TempMachine machine;
  constexpr char16_t kVendor[] = u"{8665AD1F-2142-4688-8D51-C5E48CB1D3FA}";
  {
    // The guard is scoped so that it reverts before Reload; a second guard is taken afterwards.
    SystemEnvironmentPrivilege privilege;
    const std::uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(SetFirmwareEnvironmentVariableW(u"PbeBootDiskData", kVendor, data, 3));
    // Writing zero bytes is a delete. Deleting a variable that was never written fails with
    // ERROR_ENVVAR_NOT_FOUND.
    EXPECT_FALSE(SetFirmwareEnvironmentVariableW(u"NeverWritten", kVendor, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  }
  // The read below can only see the data if the write reached disk.
  machine.Reload();
  SystemEnvironmentPrivilege privilege;
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(u"PbeBootDiskData", kVendor, buffer, 8), 3u);
  // Variables are keyed by name and vendor GUID together, so the same name under kGlobal is not
  // found.
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(u"PbeBootDiskData", kGlobal, buffer, 8), 0u);  // other vendor
  // The same zero-size write as above, this time deleting a variable that exists; the Reload then
  // proves the delete also persisted.
  ASSERT_TRUE(SetFirmwareEnvironmentVariableW(u"PbeBootDiskData", kVendor, nullptr, 0));
  machine.Reload();
  EXPECT_EQ(GetFirmwareEnvironmentVariableW(u"PbeBootDiskData", kVendor, buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

}  // namespace
}  // namespace platform::sim
