/*
 * Checks that the simulated machine reports version, processor, screen, memory, names,
 * directories, shell folders, search paths and time zone from its description, and that each call
 * follows its Windows buffer and size rules. Each test builds a TempMachine, sometimes editing the
 * description through a callback before it loads, then calls the platform functions directly.
 */
#include "platform/shell.h"
#include "platform/system_info.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

namespace platform::sim {
namespace {

using testing::TempMachine;

TEST(SimSystemInfo, VersionAndProcessorComeFromTheDescription) {
  TempMachine machine;
  OSVERSIONINFOEXW version{};
  // The size field is still zero here, so the call is refused; the caller must fill
  // dwOSVersionInfoSize before the version is written.
  EXPECT_EQ(RtlGetVersion(&version), STATUS_INVALID_PARAMETER);
  version.dwOSVersionInfoSize = kOsVersionInfoExSize;
  ASSERT_EQ(RtlGetVersion(&version), STATUS_SUCCESS);
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwBuildNumber, 19045u);
  EXPECT_EQ(version.dwPlatformId, 2u);
  EXPECT_EQ(version.wProductType, 1u);
  SYSTEM_INFO info{}, native{};
  GetSystemInfo(&info);
  GetNativeSystemInfo(&native);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);  // a 32-bit program on x64
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);
  MEMORYSTATUSEX memory{};
  // Same rule as the version call: with dwLength left at zero the call fails, and only after it is
  // set to the structure size does it succeed.
  EXPECT_FALSE(GlobalMemoryStatusEx(&memory));
  memory.dwLength = sizeof(memory);
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  EXPECT_EQ(memory.ullTotalPhys, 17179869184ull);
}

TEST(SimSystemInfo, NamesFollowTheirBufferProtocols) {
  TempMachine machine(Profile::Windows10x64Uefi, [](Description& d) { d.put("system.domain", "corp.example"); });
  std::uint32_t size = 0;
  // A null buffer with size 0 reports ERROR_MORE_DATA and writes the needed count, including the
  // terminator: the 26 characters of the full name plus 1 give 27.
  EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, std::u16string_view(u"DESKTOP-SIM01.corp.example").size() + 1);
  std::u16string name(size, u'\0');
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, name.data(), &size));
  EXPECT_EQ(name.substr(0, size), u"DESKTOP-SIM01.corp.example");
  char16_t small[4];
  size = 4;
  // Here the overflow is reported as ERROR_BUFFER_OVERFLOW, and the size written back is 14, the
  // needed count with the terminator, which fits the 13-character host part of the full name.
  EXPECT_FALSE(GetComputerNameW(small, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 14u);
  size = 0;
  // GetUserNameW reports a short buffer as ERROR_INSUFFICIENT_BUFFER, and its count includes the
  // terminator, which is why the filled string below ends in a null character.
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::u16string user(size, u'\0');
  ASSERT_TRUE(GetUserNameW(user.data(), &size));
  EXPECT_EQ(user, std::u16string(u"Administrator") + u'\0');
  char16_t directory[64];
  EXPECT_EQ(GetWindowsDirectoryW(directory, 3), 11u);  // needed, with terminator
  // On success the length excludes the terminator: "C:\Windows\system32" is 19 characters, while
  // the failed call above reported 11, which is 10 characters plus 1.
  EXPECT_EQ(GetSystemDirectoryW(directory, 64), 19u);
  EXPECT_EQ(std::u16string(directory), u"C:\\Windows\\system32");
}

TEST(SimSystemInfo, ShellFoldersAndSearchPath) {
  TempMachine machine;
  char16_t* path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::u16string(path), u"C:\\ProgramData");
  CoTaskMemFree(path);
  char16_t found[260] = {};
  char16_t* file_part = nullptr;
  const std::uint32_t length = SearchPathW(nullptr, u"CREDPROVS.DLL", nullptr, 260, found, &file_part);
  // The name keeps the spelling it was asked with, as on Windows.
  EXPECT_EQ(std::u16string(found), u"C:\\Windows\\system32\\CREDPROVS.DLL");
  // 33 is the length without terminator: 19 for the system directory, 1 for the separator and 13
  // for the file name; file_part points at the name inside found.
  EXPECT_EQ(length, 33u);
  EXPECT_EQ(std::u16string(file_part), u"CREDPROVS.DLL");
  // With a 10-character buffer the call fails and returns the needed size with the terminator, 34,
  // for the lower-case spelling as well.
  EXPECT_EQ(SearchPathW(nullptr, u"credprovs.dll", nullptr, 10, found, nullptr), 34u);
  EXPECT_EQ(SearchPathW(nullptr, u"missing.dll", nullptr, 260, found, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SimSystemInfo, TimeZoneFromTheDescription) {
  TempMachine machine(Profile::Windows10x64Uefi, [](Description& d) {
    d.put("system.timeZone.keyName", "W. Europe Standard Time");
    d.put("system.timeZone.bias", "-60");
    d.put("system.timeZone.daylightBias", "-60");
    d.put("system.timeZone.standardDate.month", "10");
    d.put("system.timeZone.standardDate.day", "5");
    d.put("system.timeZone.standardDate.hour", "3");
    d.put("system.timeZone.daylightDate.month", "3");
    d.put("system.timeZone.daylightDate.day", "5");
    d.put("system.timeZone.daylightDate.hour", "2");
  });
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  const std::uint32_t id = GetDynamicTimeZoneInformation(&zone);
  // Either id is accepted because whether standard or daylight time applies depends on the date on
  // which the test runs, measured against the configured transition dates.
  EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(zone.Bias, -60);
  EXPECT_EQ(std::u16string(zone.TimeZoneKeyName), u"W. Europe Standard Time");
  EXPECT_EQ(zone.StandardDate.wMonth, 10u);
}

}  // namespace
}  // namespace platform::sim
