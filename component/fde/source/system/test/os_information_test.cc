/*
 * Tests the OS-information helpers on a simulated machine. It covers version text formatted from
 * supplied version structures, the machine's own version string and [OS] log section, firmware
 * detection driven by the PROCESSOR_ARCHITECTURE registry value, and computer details read through
 * WMI. OsInformationTest writes registry strings under HKEY_LOCAL_MACHINE, so a test can change
 * edition, product name or architecture before calling the code that reads them. Derived fixtures
 * switch the simulated profile to BIOS firmware, or initialize COM in SetUp and release it in
 * TearDown before the base teardown, so WMI queries run with a COM guard held.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "system/com_initialization_guard.h"
#include "system/info/computer_information.h"
#include "system/info/firmware_type.h"
#include "system/info/os_version.h"
#include "system_test_fixture.h"

namespace fde::system {
namespace {

using testing::U16;

// Keeps only the low byte of each UTF-16 unit, so comparisons hold only for ASCII text, which is
// all the expected strings here contain.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

class OsInformationTest : public testing::SystemTest {
 protected:
  // Creates the key if needed and writes a REG_SZ whose byte size includes the terminator, (size +
  // 1) * 2. An ASSERT here returns only from this helper, so the caller goes on after a failure.
  void SetString(const char16_t* keyPath, const char16_t* name, const std::u16string& value) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0,
                                        platform::KEY_ALL_ACCESS | platform::KEY_WOW64_64KEY, nullptr, &key, nullptr),
              0u);
    ASSERT_EQ(platform::RegSetValueExW(key, name, 0, platform::REG_SZ,
                                       reinterpret_cast<const std::uint8_t*>(value.c_str()),
                                       static_cast<std::uint32_t>((value.size() + 1) * 2)),
              0u);
    platform::RegCloseKey(key);
  }
  void SetEdition(const std::u16string& editionId, const std::u16string& productName) {
    SetString(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"EditionID", editionId);
    SetString(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"ProductName", productName);
  }
  // The firmware helpers read this value to choose between UEFI64 and UEFI32 on the UEFI profile.
  void SetArchitecture(const std::u16string& value) {
    SetString(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", u"PROCESSOR_ARCHITECTURE", value);
  }
};

// One FormatWindowsVersion input per row. The numeric fields go into OSVERSIONINFOEXW and
// SYSTEM_INFO, the two strings into the registry, and expected is the exact text, trailing space
// and doubled spaces for empty parts included.
struct VersionCase {
  const char* what;
  std::uint32_t major, minor, build, platformId;
  std::uint16_t spMajor, spMinor, suite;
  std::uint8_t productType;
  std::uint16_t architecture;
  const char16_t* editionId;
  const char16_t* productName;
  const char* expected;
};

TEST_F(OsInformationTest, VersionText) {
  // For major 10 the build decides between 10 and 11 and between server years, whatever
  // ProductName says: the Windows 11 row keeps a Windows 10 product name. A ServerRdsh edition
  // prints as the multi-session client when ProductName says multi-session, and as a 2019 server
  // otherwise. Platform id 1 gives Unsupported, and an unknown major falls back to printing 11.0.
  const VersionCase cases[] = {
      {"Windows 10", 10, 0, 19045, 2, 0, 0, 0x100, 1, 9, u"Professional", u"Windows 10 Pro",
       "Windows 10 Professional x64  (10.0.19045 SP 0) "},
      {"Windows 11", 10, 0, 22631, 2, 0, 0, 0x100, 1, 9, u"Enterprise", u"Windows 10 Enterprise",
       "Windows 11 Enterprise x64  (10.0.22631 SP 0) "},
      {"Server 2019", 10, 0, 17763, 2, 0, 0, 0x110, 3, 9, u"ServerStandard", u"Windows Server 2019 Standard",
       "Windows 2019 ServerStandard x64  (10.0.17763 SP 0) "},
      {"Server 2016", 10, 0, 17622, 2, 0, 0, 0x110, 3, 9, u"ServerDatacenter", u"Windows Server 2016",
       "Windows 2016 ServerDatacenter x64  (10.0.17622 SP 0) "},
      {"Server 2022", 10, 0, 20292, 2, 0, 0, 0x110, 2, 9, u"ServerStandard", u"Windows Server 2022",
       "Windows 2022 ServerStandard x64  (10.0.20292 SP 0) "},
      {"multi-session", 10, 0, 19044, 2, 0, 0, 0x110, 3, 9, u"ServerRdsh", u"Windows 10 Enterprise multi-session",
       "Windows 10 Enterprise multi-session x64  (10.0.19044 SP 0) "},
      {"Rdsh without multi-session", 10, 0, 19044, 2, 0, 0, 0x110, 3, 9, u"ServerRdsh", u"Windows Server",
       "Windows 2019 ServerRdsh x64  (10.0.19044 SP 0) "},
      {"unknown major", 11, 0, 1, 2, 0, 0, 0x100, 1, 9, u"Professional", u"x", "Windows 11.0  x64  (11.0.1 SP 0) "},
      {"not NT", 4, 10, 1998, 1, 0, 0, 0, 1, 0, u"Professional", u"x", "Windows Unsupported    (4.10.1998 SP 0) "},
      {"XP home SP3", 5, 1, 2600, 2, 3, 0, 0x200, 1, 0, u"x", u"x",
       "Windows XP Home Edition x86 Service Pack 3 (5.1.2600 SP 3) "},
      {"2003 DC enterprise", 5, 2, 3790, 2, 2, 1, 0x2, 2, 0, u"x", u"x",
       "Windows 2003 Server Enterprise EditionDomain Controller x86 Service Pack 2.1 (5.2.3790 SP 2) "},
      {"2008 R2 web", 6, 1, 7601, 2, 1, 0, 0x400, 3, 9, u"x", u"x",
       "Windows 2008 R2 Server  Web Edition x64 Service Pack 1 (6.1.7601 SP 1) "},
      {"NT4 enterprise", 4, 0, 1381, 2, 6, 0, 0x2, 3, 0, u"x", u"x",
       "Windows NT 4.0 ServerEnterprise Edition x86 Service Pack 6 (4.0.1381 SP 6) "},
      {"7 ia64", 6, 1, 7600, 2, 0, 0, 0x100, 1, 6, u"x", u"x", "Windows 7  ia64  (6.1.7600 SP 0) "},
  };
  // Every row rewrites both registry strings before formatting, so no row sees the values left by
  // the previous one.
  for (const VersionCase& c : cases) {
    SetEdition(c.editionId, c.productName);
    // Value-initialized, so members the rows do not set, such as the size field, stay zero.
    platform::OSVERSIONINFOEXW version{};
    version.dwMajorVersion = c.major;
    version.dwMinorVersion = c.minor;
    version.dwBuildNumber = c.build;
    version.dwPlatformId = c.platformId;
    version.wServicePackMajor = c.spMajor;
    version.wServicePackMinor = c.spMinor;
    version.wSuiteMask = c.suite;
    version.wProductType = c.productType;
    platform::SYSTEM_INFO systemInfo{};
    systemInfo.wProcessorArchitecture = c.architecture;
    ulo::types::wstring_t text;
    // c.what names the failing row, since all the rows run through one loop.
    ASSERT_EQ(FormatWindowsVersion(tracer(), version, systemInfo, text), 0) << c.what;
    EXPECT_EQ(Narrow(U16(text)), c.expected) << c.what;
  }
}

TEST_F(OsInformationTest, MachineVersionAndOsSection) {
  ulo::types::wstring_t text;
  // The simulated machine's own version matches the Windows 10 row of the table.
  ASSERT_EQ(GetWindowsVersionAsString(tracer(), text), 0);
  EXPECT_EQ(Narrow(U16(text)), "Windows 10 Professional x64  (10.0.19045 SP 0) ");
  WideTextStream stream;
  LogOsInformation(tracer(), stream);
  // The section is a header, a blank line, then one CRLF-terminated line each for the version and
  // the firmware type.
  EXPECT_EQ(Narrow(stream.str()),
            "[OS]\r\n\r\nVersion: Windows 10 Professional x64  (10.0.19045 SP 0) \r\nFirmware type: UEFI64\r\n\r\n");
}

TEST_F(OsInformationTest, FirmwareTypeFollowsTheProcessorArchitecture) {
  ulo::types::wstring_t text;
  // The default profile is UEFI. Changing only the architecture value from its default to x86
  // turns UEFI64 into UEFI32.
  ASSERT_EQ(GetFirmwareTypeAsString(tracer(), text), 0);
  EXPECT_EQ(U16(text), u"UEFI64");
  SetArchitecture(u"x86");
  ASSERT_EQ(GetFirmwareTypeAsString(tracer(), text), 0);
  EXPECT_EQ(U16(text), u"UEFI32");

  SetArchitecture(u"ARM64");
  // Clears earlier lines so the HasBody check below can only match a line from this detection.
  ClearLines();
  FirmwareType type = FirmwareType::LegacyBios;
  // ARM64 is neither of the handled architectures, so detection fails with kUnexpected.
  EXPECT_EQ(DetectFirmwareType(tracer(), type), ulo::result::kUnexpected);
  EXPECT_TRUE(HasBody("fde::system::DetectFirmwareType() returned 0x80000040 code, message: "
                      "Unexpected processor architecture value: [ARM64]"))
      << AllBodies();
  WideTextStream stream;
  // With detection failing, LogOsInformation leaves out the Firmware type line but still writes
  // the rest of the section.
  LogOsInformation(tracer(), stream);
  EXPECT_EQ(Narrow(stream.str()),
            "[OS]\r\n\r\nVersion: Windows 10 Professional x64  (10.0.19045 SP 0) \r\n\r\n");

  // Seven is outside the enum's values. The trace line for the refusal carries
  // GetFirmwareTypeAsString's name.
  EXPECT_EQ(FirmwareTypeToString(tracer(), static_cast<FirmwareType>(7), text),
            ulo::result::kUnexpected);
  EXPECT_TRUE(HasBody("fde::system::GetFirmwareTypeAsString() returned 0x80000040 code, message: "
                      "Unknown firmware type: 7"));
}

class BiosOsInformationTest : public OsInformationTest {
 protected:
  // Only the machine profile changes. On BIOS firmware the architecture value is not consulted, so
  // ARM64 causes no failure.
  platform::sim::Profile MachineProfile() const override { return platform::sim::Profile::Windows10x64Bios; }
};

TEST_F(BiosOsInformationTest, LegacyBiosWhateverTheArchitecture) {
  SetArchitecture(u"ARM64");
  ulo::types::wstring_t text;
  ASSERT_EQ(GetFirmwareTypeAsString(tracer(), text), 0);
  EXPECT_EQ(U16(text), u"BIOS");
}

class ComputerInformationTest : public OsInformationTest {
 protected:
  void SetUp() override {
    OsInformationTest::SetUp();
    // COM is initialized per test. com_ is released in TearDown before the base fixture tears
    // down.
    ASSERT_EQ(InitializeCom(nullptr, com_), 0);
  }
  void TearDown() override {
    com_.reset();
    OsInformationTest::TearDown();
  }
  ComGuardPtr com_;
};

TEST_F(ComputerInformationTest, SectionFromWmi) {
  WideTextStream stream;
  LogComputerInformation(tracer(), *com_, stream);
  EXPECT_EQ(Narrow(stream.str()),
            "[Computer and motherboard]\r\n\r\n"
            "Win32_ComputerSystem\r\n"
            "  Manufacturer = Simulated Systems Inc.\r\n"
            "  Model = SimBook 14\r\n"
            "\r\n"
            "Win32_BaseBoard\r\n"
            "  Manufacturer = Simulated Systems Inc.\r\n"
            "  Product = SB14-MB\r\n"
            "  Version = 1.0\r\n"
            "\r\n"
            "Win32_BIOS\r\n"
            "  Manufacturer = Simulated Firmware Ltd.\r\n"
            "\r\n");
}

TEST_F(ComputerInformationTest, WithoutWmiEveryFieldIsUnknown) {
  // Removes the ROOT\CIMV2 namespace from the simulated WMI tree. erase returns the next iterator,
  // so the loop advances by hand only when nothing was erased.
  auto& namespaces = Tree().get_child("wmi.namespaces");
  for (auto it = namespaces.begin(); it != namespaces.end();) {
    it = it->second.get<std::string>("name") == "ROOT\\CIMV2" ? namespaces.erase(it) : std::next(it);
  }
  ComputerInformation information;
  // Fails with kNotFound but still fills the fields with <Unknown> instead of leaving them empty.
  EXPECT_EQ(GetComputerInformation(tracer(), *com_, information), ulo::result::kNotFound);
  EXPECT_EQ(U16(information.systemModel), u"<Unknown>");
  EXPECT_EQ(U16(information.biosManufacturer), u"<Unknown>");

  WideTextStream stream;
  // The section is still written, with <Unknown> values, and the failure goes to the trace instead
  // of the caller.
  LogComputerInformation(tracer(), *com_, stream);
  const std::string text = Narrow(stream.str());
  EXPECT_NE(text.find("  Model = <Unknown>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Version = <Unknown>\r\n"), std::string::npos) << text;
  EXPECT_TRUE(HasBody("fde::system::LogComputerInformation(), result code is 0x8000004C "
                      "GetComputerInformation failed, some fields may be missing"))
      << AllBodies();

  ulo::types::wstring_t bootTime;
  // Without that namespace the boot time query fails too.
  EXPECT_TRUE(ulo::Failed(GetLastBootTime(tracer(), bootTime)));
}

TEST_F(ComputerInformationTest, NamesAndBootTime) {
  ulo::types::wstring_t name;
  ASSERT_EQ(GetComputerNameAsString(tracer(), name), 0);
  EXPECT_EQ(U16(name), u"DESKTOP-SIM01");
  ASSERT_EQ(GetUserNameAsString(tracer(), name), 0);
  EXPECT_EQ(U16(name), u"Administrator");
  ulo::types::wstring_t bootTime;
  ASSERT_EQ(GetLastBootTime(tracer(), bootTime), 0) << AllBodies();
  EXPECT_EQ(bootTime.size(), 25u);  // yyyymmddHHMMSS.mmmmmm+UUU, not converted
}

}  // namespace
}  // namespace fde::system
