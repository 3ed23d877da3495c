/*
 * Tests the system-information block that LogSystemInformation writes as one trace record. The
 * fixture initializes COM after the base SetUp. BlockLine and Block locate the record carrying
 * kBegin among the collected lines. The default machine's block is compared with a golden file
 * once the host-dependent CPU section is replaced. Other tests edit the loaded description through
 * Tree() and check how sections degrade, and how GetDiskModel behaves on a known and a missing
 * drive.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "component/ulo/util/trace/operation.h"
#include "system/com_initialization_guard.h"
#include "system/sysinfo/physical_drives.h"
#include "system/sysinfo/system_information.h"
#include "system_test_fixture.h"

namespace fde::system {
namespace {

using testing::U16;

// Starts with CRLF, so the text Block() cuts out begins with that line break.
constexpr const char* kBegin = "\r\n===== BEGIN SYSTEM INFO =====\r\n";

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// The processor section is the host's own; the golden block holds a stand-in for it.
std::string WithoutCpuSection(const std::string& block) {
  // Replaces everything from the CPU header up to the TPM header. The block comes back unchanged
  // if either header is missing or TPM comes first.
  const std::size_t begin = block.find("[CPU features]\r\n");
  const std::size_t end = block.find("[TPM devices]\r\n");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return block;
  return block.substr(0, begin) + "<CPU features of the host>\r\n" + block.substr(end);
}

class SystemInformationTest : public testing::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ASSERT_EQ(InitializeCom(tracer(), com_), 0);
  }

  // The record that holds the block, and its position among the lines.
  std::string BlockLine(std::size_t* index = nullptr) {
    // index is optional. When given, it receives the record's position in Lines().
    const auto lines = Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(kBegin) != std::string::npos) {
        if (index) *index = i;
        return lines[i];
      }
    }
    return "";
  }
  std::string Block() {
    const std::string line = BlockLine();
    const std::size_t at = line.find(kBegin);
    // "<no block>" makes a missing block fail the golden comparison with readable text.
    return at == std::string::npos ? "<no block>" : line.substr(at);
  }

  ComGuardPtr com_;
};

TEST_F(SystemInformationTest, DefaultProfileMatchesTheGoldenBlock) {
  LogSystemInformation(tracer(), *com_);
  const std::string goldenPath =
      std::string(PROJECT_SOURCE_DIR) + "/component/fde/source/system/test/data/sysinfo_default_block.txt";
  // With the variable set, the golden file is rewritten from this run before it is read back. The
  // comparison below then checks the new file.
  if (std::getenv("COMPAT_PROBE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(goldenPath, std::ios::binary | std::ios::trunc) << WithoutCpuSection(Block());
  }
  std::ifstream in(goldenPath, std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(WithoutCpuSection(Block()), golden.str()) << AllBodies();

  // One record: the sections' own lines come before it, the operation's END after it.
  std::size_t index = 0;
  const std::string line = BlockLine(&index);
  // The record carries the block text only, without the "fde_pdk" prefix that function lines have.
  EXPECT_EQ(line.find("fde_pdk"), std::string::npos);  // no function or line in front of it
  const auto lines = Lines();
  // Exactly one line follows the record: the END of LogSystemInformation itself.
  ASSERT_EQ(index + 2, lines.size());
  EXPECT_EQ(testing::WithoutLineNumber(testing::BodyOf(lines.back())),
            "fde::system::LogSystemInformation()\tEND: 0x00000000");
  // Among the sections' own lines, the USB section must have ended with 0.
  EXPECT_TRUE(HasBody("fde::system::LogUsbDevices()\tEND: 0x00000000"));
}

TEST_F(SystemInformationTest, SectionsThatFailLeaveTheBlockWhole) {
  // Clearing the namespaces leaves the loaded machine with no WMI namespace, so every WMI-backed
  // section fails.
  auto& namespaces = Tree().get_child("wmi.namespaces");
  namespaces.clear();
  LogSystemInformation(tracer(), *com_);
  const std::string block = Block();
  // BitLocker writes nothing without its provider; the hardware sections keep their headers.
  EXPECT_EQ(block.find("[BitLocker volumes]"), std::string::npos);
  for (const char* header : {"[TPM devices]\r\n\r\n[Keyboards]\r\n\r\n[Network adapters]\r\n\r\n[USB devices]\r\n\r\n",
                             "[Physical drives]\r\n\r\n", "===== END SYSTEM INFO =====\r\n"}) {
    EXPECT_NE(block.find(header), std::string::npos) << header << "\n" << block;
  }
}

TEST_F(SystemInformationTest, DiskModel) {
  ulo::types::wstring_t model(u"unchanged");
  // The drive name is given in upper case here.
  ASSERT_EQ(storage::GetDiskModel(tracer(), ulo::types::wstring_t(u"\\\\.\\PHYSICALDRIVE0"), model), 0)
      << AllBodies();
  EXPECT_EQ(U16(model), u"SIM SSD 256GB");
  model = ulo::types::wstring_t(u"unchanged");
  // Drive 7 does not exist on the machine. The call fails and leaves model as it was.
  EXPECT_TRUE(ulo::Failed(storage::GetDiskModel(tracer(), ulo::types::wstring_t(u"\\\\.\\PHYSICALDRIVE7"), model)));
  EXPECT_EQ(U16(model), u"unchanged");
}

TEST_F(SystemInformationTest, PhysicalDriveWithoutMediaTypeEndsTheSection) {
  for (auto& [k, ns] : Tree().get_child("wmi.namespaces")) {
    for (auto& [k2, cls] : ns.get_child("classes")) {
      if (cls.get<std::string>("name") != "MSFT_PhysicalDisk") continue;
      auto& instances = cls.get_child("instances");
      // Appends a copy of the first drive, then erases MediaType's value only on the first one.
      // The expected text shows the section stops at that drive, so the copy is never written.
      instances.push_back(instances.front());  // a second drive after the failing one
      for (auto& [k3, p] : instances.front().second.get_child("properties")) {
        if (p.get<std::string>("name") == "MediaType") p.erase("value");
      }
    }
  }
  WideTextStream stream;
  storage::LogPhysicalDrives(tracer(), *com_, stream);
  EXPECT_EQ(Narrow(stream.str()),
            "[Physical drives]\r\n\r\n"
            "MSFT_PhysicalDisk\r\n"
            "  DeviceId = 0\r\n"
            "  Description = \r\n"
            "  FriendlyName = SIM SSD 256GB\r\n");
  EXPECT_TRUE(HasBody("fde::system::storage::LogPhysicalDrives() returned 0x8000005D code, message: "
                      "Could not get MediaType property"))
      << AllBodies();
  // With the section cut short, LogPhysicalDrives never traces a successful END.
  EXPECT_FALSE(HasBody("fde::system::storage::LogPhysicalDrives()\tEND: 0x00000000"));
}

}  // namespace
}  // namespace fde::system
