/*
 * Tests the firmware-variable calls and the UEFI environment section on simulated UEFI and BIOS
 * machines. Helpers assemble little-endian device-path nodes and load options byte by byte.
 * SetVariable stores them under kEfiGlobalVariable through SetFirmwareVariable with no tracer, and
 * Log runs LogUefiEnvironment into a wide stream and narrows it. Each test checks the written text
 * together with trace bodies, their level, and whether the system environment privilege is left
 * disabled on the thread. BiosUefiTest switches the machine to a legacy BIOS profile, where the
 * probe reports no support and the section stays empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "system/info/firmware_type.h"
#include "system/uefi/boot_environment_log.h"
#include "system/uefi/variables.h"
#include "system_test_fixture.h"

namespace fde::system::uefi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The low byte comes first: 0x1234 becomes 0x34, 0x12.
void PutU16(Bytes& out, std::uint16_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}
// Four bytes with the lowest first: 0x101 becomes 01 01 00 00.
void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

// Writes type, subtype, then a 16-bit length that counts the 4 header bytes plus the body. Node(2,
// 1, Bytes(8)) is 12 bytes long and says 12.
Bytes Node(std::uint8_t type, std::uint8_t subType, const Bytes& body) {
  Bytes node{type, subType};
  PutU16(node, static_cast<std::uint16_t>(4 + body.size()));
  node.insert(node.end(), body.begin(), body.end());
  return node;
}

// A node of header only, whose length field is 4.
Bytes EndNode() { return {0x7F, 0xFF, 4, 0}; }

// The path as UTF-16 code units plus a zero terminator. u"\\a" gives a 6-byte body and a 10-byte
// node.
Bytes FileNode(const std::u16string& path) {
  Bytes body;
  for (char16_t c : path) PutU16(body, c);
  PutU16(body, 0);
  return Node(4, 4, body);
}

// The body is the 32-bit partition number, zero-padded to 36 bytes, then mbrType and 2. That is 38
// bytes, so the node is 42.
Bytes HardDriveNode(std::uint32_t partition, std::uint8_t mbrType) {
  Bytes body;
  PutU32(body, partition);
  body.resize(36, 0);  // start, size, signature
  body.push_back(mbrType);
  body.push_back(2);
  return Node(4, 1, body);
}

// EFI_LOAD_OPTION: attributes, path length, description, path, optional data.
Bytes LoadOption(std::uint32_t attributes, const std::u16string& description, const Bytes& path,
                 const Bytes& optional = {}, std::optional<std::uint16_t> pathLength = std::nullopt) {
  Bytes out;
  PutU32(out, attributes);
  // pathLength lets a test declare a path length other than the bytes appended. Whatever lies past
  // the declared length is then counted as optional data.
  PutU16(out, pathLength.value_or(static_cast<std::uint16_t>(path.size())));
  for (char16_t c : description) PutU16(out, c);
  PutU16(out, 0);
  out.insert(out.end(), path.begin(), path.end());
  out.insert(out.end(), optional.begin(), optional.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  // Code units of 0x80 and above become '?'.
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

class UefiTest : public testing::SystemTest {
 protected:
  void SetVariable(const char16_t* name, const Bytes& data) {
    ASSERT_EQ(SetFirmwareVariable(nullptr, kEfiGlobalVariable, name, data.data(),
                                  static_cast<std::uint32_t>(data.size())),
              0);
  }
  void DeleteVariable(const char16_t* name) {
    // A null buffer with size 0 deletes the variable.
    ASSERT_EQ(SetFirmwareVariable(nullptr, kEfiGlobalVariable, name, nullptr, 0), 0);
  }
  std::string Log() {
    WideTextStream stream;
    LogUefiEnvironment(tracer(), stream);
    return Narrow(stream.str());
  }
};

TEST_F(UefiTest, ProbeSaysSupportedOnUefi) {
  bool supported = false;
  // On the UEFI profile the probe reports support, even though its own read traces a system error,
  // as checked below.
  ASSERT_EQ(AreFirmwareVariablesSupported(tracer(), supported), 0);
  EXPECT_TRUE(supported);
  const auto bodies = Bodies();
  EXPECT_EQ(bodies.back(), "fde::system::uefi::AreFirmwareVariablesSupported()\tEND: 0x00000000 supported: 1");
  EXPECT_TRUE(HasBody("fde::system::uefi::AreFirmwareVariablesSupported(): "
                      "GetFirmwareEnvironmentVariable finished with system error: 203"))
      << AllBodies();
  // The probe must not leave the privilege enabled on the thread.
  EXPECT_FALSE(platform::sim::IsPrivilegeEnabledOnThread(platform::SE_SYSTEM_ENVIRONMENT_NAME));
}

TEST_F(UefiTest, GrowingReadDoublesUntilTheVariableFits) {
  Bytes data(300);
  // Byte i holds i mod 256, so data read from the wrong offset fails the equality check.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  SetVariable(u"Big", data);
  ByteVector read;
  ASSERT_EQ(GetFirmwareVariable(tracer(), kEfiGlobalVariable, u"Big", read), 0);
  ASSERT_EQ(read.size(), 300u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin()));
  // Three passes (128, 256, 512 bytes), each with its own privilege guard.
  int passes = 0;
  for (const auto& body : Bodies()) {
    if (body.find("BEGIN Enabling privilege: SeSystemEnvironmentPrivilege") != std::string::npos) ++passes;
  }
  EXPECT_EQ(passes, 3);
  EXPECT_FALSE(platform::sim::IsPrivilegeEnabledOnThread(platform::SE_SYSTEM_ENVIRONMENT_NAME));
}

TEST_F(UefiTest, MissingVariableIsNotFoundAtInformationLevel) {
  ByteVector read;
  EXPECT_EQ(GetFirmwareVariable(tracer(), kEfiGlobalVariable, u"BootNext", read),
            ulo::result::kNotFound);
  std::uint8_t buffer[2] = {};
  std::uint32_t size = sizeof(buffer);
  // The fixed-buffer overload also reports kNotFound and sets size to 0.
  EXPECT_EQ(GetFirmwareVariable(tracer(), kEfiGlobalVariable, u"BootNext", size, buffer),
            ulo::result::kNotFound);
  EXPECT_EQ(size, 0u);
  const std::string line =
      "fde::system::uefi::GetFirmwareVariable() returned 0x8000004C code, message: environment variable cannot be found";
  // Not finding a variable is traced at information level, and no collected line may be at error
  // level.
  EXPECT_EQ(LevelOfBody(line), "INF") << AllBodies();
  for (const auto& l : Lines()) EXPECT_NE(testing::LevelOf(l), "ERR") << l;

  // Deleting what is not there is the firmware's error.
  EXPECT_EQ(SetFirmwareVariable(tracer(), kEfiGlobalVariable, u"NoSuch", nullptr, 0),
            ulo::ResultFromWin32Error(platform::ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(UefiTest, FixedReadDoesNotGrow) {
  SetVariable(u"Four", {1, 2, 3, 4});
  std::uint8_t buffer[4] = {};
  // The variable holds 4 bytes but only 2 are offered. The call fails with the mapped
  // ERROR_INSUFFICIENT_BUFFER and sets size to 0, not to the needed size.
  std::uint32_t size = 2;
  EXPECT_EQ(GetFirmwareVariable(tracer(), kEfiGlobalVariable, u"Four", size, buffer),
            ulo::ResultFromWin32Error(platform::ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 0u);
  bool traced = false;
  for (const auto& body : Bodies()) {
    if (body.find("message: GetFirmwareEnvironmentVariableW error 122") != std::string::npos) traced = true;
  }
  EXPECT_TRUE(traced) << AllBodies();
  size = 4;
  EXPECT_EQ(GetFirmwareVariable(tracer(), kEfiGlobalVariable, u"Four", size, buffer), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buffer[3], 4);

  struct Case {
    const char16_t* name;
    std::uint32_t size;
    void* buffer;
    const char* text;
  } cases[] = {{nullptr, 4, buffer, "variableName cannot be NULL"},
               {u"Four", 0, buffer, "bufferSize cannot be 0"},
               {u"Four", 4, nullptr, "buffer cannot be NULL"}};
  for (const Case& c : cases) {
    // Lines are cleared for each case, so HasBody sees only that case's message.
    ClearLines();
    std::uint32_t s = c.size;
    EXPECT_EQ(GetFirmwareVariable(tracer(), kEfiGlobalVariable, c.name, s, c.buffer),
              ulo::result::kInvalidArgument);
    EXPECT_TRUE(HasBody(std::string("fde::system::uefi::GetFirmwareVariable() returned 0x80000046 code, message: ") +
                        c.text))
        << AllBodies();
  }
}

// The boot options, BootCurrent and SecureBoot come from the default UEFI machine's own variables.
TEST_F(UefiTest, DefaultBootEnvironmentSection) {
  const std::string expected =
      "[UEFI environment]\r\n\r\n"
      "BootOption 0x0000\r\n"
      "  Name: Boot0000\r\n"
      "  Attributes: 0x00000001\r\n"
      "  Description: Windows Boot Manager\r\n"
      "  FilePathListLength: 116\r\n"
      "  OptionalDataSize: 0\r\n"
      "  DevicePath: GPT[1]\\EFI\\Microsoft\\Boot\\bootmgfw.efi\r\n"
      "\r\n"
      "BootOption 0x0001\r\n"
      "  Name: Boot0001\r\n"
      "  Attributes: 0x00000001\r\n"
      "  Description: UEFI Shell\r\n"
      "  FilePathListLength: 96\r\n"
      "  OptionalDataSize: 0\r\n"
      "  DevicePath: GPT[1]\\EFI\\Boot\\shellx64.efi\r\n"
      "\r\n"
      "BootCurrent = 0x0000\r\n"
      "BootNext = <None>\r\n"
      "SecureBoot = 0x00000001\r\n"
      "\r\n";
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(Bodies().back(), "fde::system::uefi::LogUefiEnvironment()\tEND: 0x00000000");
}

TEST_F(UefiTest, UnusualAndMalformedBootOptions) {
  // Entries are 16-bit little-endian. The expected text lists options 0x001a, 0x0005, 0x0007 and
  // 0x0008 in this order, and the ninth byte adds no entry.
  SetVariable(u"BootOrder", {0x1A, 0x00, 0x05, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09});  // odd last byte ignored
  // Hardware and ACPI nodes, an MBR partition, then optional data.
  SetVariable(u"Boot001A",
              LoadOption(0x101, u"Disk", Concat({Node(1, 1, {0, 0}), Node(2, 1, Bytes(8)), HardDriveNode(3, 1),
                                                 Node(4, 7, {}), EndNode(), FileNode(u"\\second")}),
                         {0xAA, 0xBB, 0xCC}));
  // A description without a terminator.
  SetVariable(u"Boot0005", {1, 0, 0, 0, 4, 0, 'A', 0, 'B'});
  // A node shorter than its header: the walk ends there.
  SetVariable(u"Boot0007", LoadOption(1, u"Zero", Concat({FileNode(u"\\a"), Bytes{4, 4, 0, 0}, EndNode()})));
  // A node that runs past the path's declared length ends it silently.
  const Bytes path = Concat({FileNode(u"\\ok"), FileNode(u"\\cut"), EndNode()});
  // The declared length is the 12-byte \ok node plus 6, so 18.
  SetVariable(u"Boot0008", LoadOption(1, u"Cut", path, {}, static_cast<std::uint16_t>(FileNode(u"\\ok").size() + 6)));
  // Little-endian 03 00 is printed as 0x0003.
  SetVariable(u"BootNext", {0x03, 0x00});
  // With SecureBoot gone, its value is written as <None>.
  DeleteVariable(u"SecureBoot");

  // Boot001A's path is 6 + 12 + 42 + 4 + 4 + 20 = 88 bytes, and printing stops at the end node, so
  // \second is not shown. Boot0007's is 10 + 4 + 4 = 18, and its zero-length node ends the walk
  // after \a. Boot0008 stores 12 + 14 + 4 = 30 path bytes but declares 18. The \cut node would end
  // at 26, so only \ok prints, and 30 − 18 = 12 bytes count as optional data.
  const std::string expected =
      "[UEFI environment]\r\n\r\n"
      "BootOption 0x001a\r\n"
      "  Name: Boot001A\r\n"
      "  Attributes: 0x00000101\r\n"
      "  Description: Disk\r\n"
      "  FilePathListLength: 88\r\n"
      "  OptionalDataSize: 3\r\n"
      "  DevicePath: \\UNKNOWN(0x01,0x01)\\UNKNOWN(0x02,0x01)MBR[3]\r\n"
      "\r\n"
      "BootOption 0x0005\r\n"
      "\r\n"
      "BootOption 0x0007\r\n"
      "  Name: Boot0007\r\n"
      "  Attributes: 0x00000001\r\n"
      "  Description: Zero\r\n"
      "  FilePathListLength: 18\r\n"
      "  OptionalDataSize: 0\r\n"
      "  DevicePath: \\a\r\n"
      "\r\n"
      "BootOption 0x0008\r\n"
      "  Name: Boot0008\r\n"
      "  Attributes: 0x00000001\r\n"
      "  Description: Cut\r\n"
      "  FilePathListLength: 18\r\n"
      "  OptionalDataSize: 12\r\n"
      "  DevicePath: \\ok\r\n"
      "\r\n"
      "BootCurrent = 0x0000\r\n"
      "BootNext = 0x0003\r\n"
      "SecureBoot = <None>\r\n"
      "\r\n";
  // Boot0005 cannot be parsed, so only its heading and an empty line are written. The options
  // after it are still dumped.
  EXPECT_EQ(Log(), expected);
  // The 1 is Boot0005's zero-based position in BootOrder.
  EXPECT_TRUE(HasBody("fde::system::uefi::LogUefiEnvironment(), result code is 0x8000005C "
                      "Could not dump BootOption 1 (0x0005)"))
      << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::uefi::DumpBootOption() returned 0x8000005C code, message: "
                      "Could not get boot option Boot0005"));
}

TEST_F(UefiTest, MissingBootOrderStillLogsTheVariables) {
  // Without BootOrder no option is dumped, but the three single variables are still written.
  DeleteVariable(u"BootOrder");
  EXPECT_EQ(Log(),
            "[UEFI environment]\r\n\r\n"
            "BootCurrent = 0x0000\r\nBootNext = <None>\r\nSecureBoot = 0x00000001\r\n\r\n");
  EXPECT_TRUE(HasBody("fde::system::uefi::LogUefiEnvironment(), result code is 0x8000004C Could not get BootOrder"))
      << AllBodies();
}

TEST_F(UefiTest, OversizedBootCurrentIsTracedNotWritten) {
  DeleteVariable(u"BootOrder");
  // A 4-byte BootCurrent is rejected. Its line is left out, the failure is traced, and the other
  // variables are still written.
  SetVariable(u"BootCurrent", {1, 0, 0, 0});
  EXPECT_EQ(Log(), "[UEFI environment]\r\n\r\nBootNext = <None>\r\nSecureBoot = 0x00000001\r\n\r\n");
  EXPECT_TRUE(HasBody("fde::system::uefi::LogUefiEnvironment(), result code is 0x80000044 "
                      "Error getting BootCurrent"))
      << AllBodies();
}

class BiosUefiTest : public UefiTest {
 protected:
  platform::sim::Profile MachineProfile() const override { return platform::sim::Profile::Windows10x64Bios; }
};

TEST_F(BiosUefiTest, LegacyBiosHasNoVariables) {
  bool supported = true;
  ASSERT_EQ(AreFirmwareVariablesSupported(tracer(), supported), 0);
  EXPECT_FALSE(supported);
  EXPECT_TRUE(HasBody("fde::system::uefi::AreFirmwareVariablesSupported(): "
                      "GetFirmwareEnvironmentVariable finished with system error: 1"));
  EXPECT_TRUE(HasBody("fde::system::uefi::AreFirmwareVariablesSupported()\tEND: 0x00000000 supported: 0"));

  ClearLines();
  // On legacy BIOS the section writes nothing at all, not even its header.
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(HasBody("fde::system::uefi::LogUefiEnvironment(): UEFI variables are not supported on Legacy BIOS "
                      "platform"))
      << AllBodies();
}

// A token without the privilege learns nothing about the firmware: the probe fails with the
// mapped error rather than calling a legacy BIOS machine UEFI.
TEST_F(BiosUefiTest, TokenWithoutThePrivilegeGivesNoAnswer) {
  const std::filesystem::path folder = platform::sim::AcquireMachine()->Folder();
  // The description is copied, SeSystemEnvironmentPrivilege is filtered out of its privileges, and
  // it is written back to the machine's folder. Reloading then makes the loaded machine's token
  // lack that privilege.
  platform::sim::Description description = Tree();
  platform::sim::Description kept;
  for (const auto& entry : description.get_child("security.privileges")) {
    if (entry.second.get<std::string>("name") != "SeSystemEnvironmentPrivilege") kept.push_back(entry);
  }
  description.put_child("security.privileges", kept);
  ASSERT_EQ(platform::sim::WriteDescription(folder, description), "");
  ASSERT_EQ(platform::sim::LoadMachine(folder), "");
  // Drops the lines from the reload, so only the probe's trace remains.
  ClearLines();

  bool supported = false;
  // The probe returns the mapped ERROR_PRIVILEGE_NOT_HELD, traces it as system error 1314, and
  // leaves supported false.
  EXPECT_EQ(AreFirmwareVariablesSupported(tracer(), supported),
            ulo::ResultFromWin32Error(platform::ERROR_PRIVILEGE_NOT_HELD))
      << AllBodies();
  EXPECT_FALSE(supported);
  EXPECT_TRUE(HasBody("fde::system::uefi::AreFirmwareVariablesSupported(): "
                      "GetFirmwareEnvironmentVariable finished with system error: 1314"))
      << AllBodies();
}

}  // namespace
}  // namespace fde::system::uefi
