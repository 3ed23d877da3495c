// The whole pre-check as an administrator runs it on both machine profiles: run 1 deploys
// the pre-boot test, the reboot plays it, run 2 reads the outcome and removes everything, the
// second reboot starts run 3, which writes the report. After each step the disk is judged by
// the tools an administrator would use.

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <regex>
#include <sstream>

#include "program_machine.h"
#include "test_boot_readback.h"
#include "tools/machine_maker/run_tool.h"

namespace compat_probe::e2e {
namespace {

namespace fs = std::filesystem;
using tools::machine_maker::RunTool;

constexpr const char* kDataFolder = "ProgramData/compat_probe";

std::string Hex(const fs::path& image, std::uint64_t offset, std::uint64_t length) {
  const auto dumped = RunTool({"xxd", "-p", "-c", "256", "-s", std::to_string(offset), "-l", std::to_string(length),
                               image.string()});
  std::string hex = dumped.output;
  hex.erase(std::remove(hex.begin(), hex.end(), '\n'), hex.end());
  return hex;
}

class WholeCheckTest : public ProgramMachineTest {
 protected:
  // The version 5 header at byte 350 of sector 0, read back with xxd, and its tag's digest:
  // the first four bytes of the SHA-1 of the 52-byte tag, by openssl.
  void ExpectEncryptionHeader() {
    EXPECT_EQ(Hex(Image(), 350, 8), "51564644453d333d");  // "QVFDE=3="
    EXPECT_EQ(Hex(Image(), 402, 4), "02000000");           // algorithm 2
    EXPECT_EQ(Hex(Image(), 406, 2), "0400");               // digest size 4
    EXPECT_EQ(Hex(Image(), 412, 1), "05");                 // layout version
    const auto tag = RunTool({"xxd", "-r", "-p"}, Hex(Image(), 350, 52));
    const auto digest = RunTool({"openssl", "dgst", "-sha1", "-r"}, tag.output);
    ASSERT_EQ(digest.exit_code, 0) << digest.output;
    EXPECT_EQ(digest.output.substr(0, 8), Hex(Image(), 408, 4));
  }

  // Ten protected-area files in the data folder, each in one run of clusters, and the areas'
  // description beside them.
  void ExpectAreaFiles() {
    const std::string system = Image().string() + "@@" + std::to_string(Layout().system().first * 512);
    const auto listing = RunTool({"mdir", "-a", "-b", "-i", system, std::string("::/") + kDataFolder});
    ASSERT_EQ(listing.exit_code, 0) << listing.output;
    std::istringstream lines(listing.output);
    std::size_t areas = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.size() < 4 || line.substr(line.size() - 4) != ".bin") continue;
      ++areas;
      const auto clusters = RunTool({"mshowfat", "-i", system, line});
      EXPECT_EQ(CountOf(clusters.output, "<"), 1u) << clusters.output;
    }
    EXPECT_EQ(areas, 10u) << listing.output;
    const std::string json =
        VolumeFile(Image(), Layout().system().first, std::string(kDataFolder) + "/areas_info.json", Scratch());
    ASSERT_FALSE(json.empty());
    boost::property_tree::ptree parsed;
    std::istringstream in(json);
    EXPECT_NO_THROW(boost::property_tree::read_json(in, parsed));
  }

  void ExpectBootManagersDeployed(const DiskSnapshot& before) {
    std::ifstream in(ProgramFolder() / "pba" / "efi64" / "fde_boot.efi", std::ios::binary);
    const std::string loader((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(loader.empty());
    const std::uint64_t esp = Layout().esp().first;
    EXPECT_TRUE(VolumeFile(Image(), esp, "EFI/Microsoft/Boot/bootmgfw.efi", Scratch()) == loader);
    EXPECT_TRUE(VolumeFile(Image(), esp, "EFI/Boot/bootx64.efi", Scratch()) == loader);
    EXPECT_TRUE(VolumeFile(Image(), esp, "EFI/Quintavel/FDE/winboot/bootmgfw.efi", Scratch()) == before.bootmgfw);
    EXPECT_TRUE(VolumeFile(Image(), esp, "EFI/Quintavel/FDE/winboot/bootx64.efi", Scratch()) == before.bootx64);
  }

  static void ExpectOneEndMarker(const ProgramRun& run) {
    EXPECT_EQ(CountOf(run.log, "BEGIN PRECHECK LOG"), 1u);
    EXPECT_EQ(CountOf(run.log, "END PRECHECK LOG"), 1u);
  }
};

TEST_P(WholeCheckTest, ThreeRunsDeployPlayRemoveAndReport) {
  AnswerQuestion(true);
  const std::string defragmenter = DefragmenterStartType();
  ASSERT_NE(defragmenter, "4");
  const DiskSnapshot before = Snapshot();

  // Run 1: prepares the machine, deploys and asks for the reboot.
  const ProgramRun first = RunProgram();
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ExpectOneEndMarker(first);
  EXPECT_TRUE(first.report.empty());
  EXPECT_TRUE(RebootRequested());
  EXPECT_EQ(PrebootTestsState(), 2);
  const auto entry = RunOnceValue();
  ASSERT_TRUE(entry.has_value());
  EXPECT_NE(entry->find("compat_probe"), std::string::npos) << *entry;
  EXPECT_EQ(DefragmenterStartType(), "4");
  ExpectEncryptionHeader();
  const std::string sector0 = ReadImageBytes(Image(), 0, 512);
  EXPECT_TRUE(sector0.substr(440) == before.sector0.substr(440)) << "bytes 440-511 changed";
  ExpectAreaFiles();
  if (Uefi()) ExpectBootManagersDeployed(before);
  EXPECT_EQ(PartitionDump(Image()), before.partitionDump);
  ExpectToolsClean(Image(), Layout(), Scratch());

  // The test boot: the pre-boot stand-in passes and the entry starts run 2.
  BootResult boot = Boot();
  EXPECT_NE(boot.output.find("pre-boot: outcome passed"), std::string::npos) << boot.output;
  ASSERT_TRUE(boot.run.has_value()) << boot.output;
  const ProgramRun second = *boot.run;
  EXPECT_EQ(second.exitCode, 0) << second.output;
  ExpectOneEndMarker(second);
  EXPECT_TRUE(second.report.empty());
  const std::size_t logBegin = second.log.find("===== PREBOOT LOG BEGIN =====");
  ASSERT_NE(logBegin, std::string::npos);
  const std::size_t checkBegin = second.log.find("FDE_COMPATIBILITY_CHECK BEGIN", logBegin);
  const std::size_t checkEnd = second.log.find("FDE_COMPATIBILITY_CHECK END", logBegin);
  const std::size_t logEnd = second.log.find("===== PREBOOT LOG END =====", logBegin);
  EXPECT_LT(checkBegin, checkEnd);
  EXPECT_LT(checkEnd, logEnd);
  EXPECT_NE(logEnd, std::string::npos);
  EXPECT_NE(second.log.find("Compatibility status: {compatibilityStatus: Succeeded(3)"), std::string::npos);
  // Everything is gone: sector 0, the GPT, the boot managers and both trees as before.
  ExpectDiskAsBefore(before);
  EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
  EXPECT_EQ(PrebootTestsState(), 3);
  EXPECT_TRUE(RebootRequested());

  // Run 3 after the second reboot: the report, no autostart, the defragmenter as it was.
  boot = Boot();
  EXPECT_NE(boot.output.find("Windows started"), std::string::npos) << boot.output;
  ASSERT_TRUE(boot.run.has_value()) << boot.output;
  const ProgramRun third = *boot.run;
  EXPECT_EQ(third.exitCode, 0) << third.output;
  ExpectOneEndMarker(third);
  EXPECT_NE(third.report.find("No compatibility issues were found."), std::string::npos) << third.report;
  EXPECT_EQ(third.report.find("* ["), std::string::npos) << third.report;
  EXPECT_FALSE(RunOnceValue().has_value());
  EXPECT_EQ(DefragmenterStartType(), defragmenter);
  EXPECT_FALSE(RebootRequested());
  EXPECT_EQ(PrebootTestsState(), 0);
  ExpectDiskAsBefore(before);
}

TEST_P(WholeCheckTest, TheBootLeavesTheFlagsAndLogTheOutcomeSays) {
  struct Case {
    const char* outcome;
    std::uint32_t flags;  // 0: never set
    bool begin;
    bool end;
  };
  const Case cases[] = {
      {"passed", 3, true, true},       {"passedConfirmed", 1, true, true}, {"failed", 2, true, true},
      {"failedDuring", 2, true, false}, {"notFinished", 3, true, false},    {"noBoot", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    NewMachine();
    AnswerQuestion(true);
    Describe("preboot", std::string("{\"outcome\": \"") + c.outcome + "\"}");
    ASSERT_EQ(RunProgram().exitCode, 0);
    const TestBootTrace deployed = ReadTestBootTrace(Image());
    ASSERT_EQ(deployed.error, "");
    EXPECT_EQ(deployed.flags, 0u);
    EXPECT_EQ(deployed.bootLog.find("FDE_COMPATIBILITY_CHECK"), std::string::npos);

    // Without the run the entry would start, which removes what the pre-boot wrote.
    BootWithoutEntry();
    const TestBootTrace trace = ReadTestBootTrace(Image());
    ASSERT_EQ(trace.error, "");
    EXPECT_EQ(trace.flags, c.flags);
    EXPECT_EQ(trace.bootLog.find("FDE_COMPATIBILITY_CHECK BEGIN") != std::string::npos, c.begin) << trace.bootLog;
    EXPECT_EQ(trace.bootLog.find("FDE_COMPATIBILITY_CHECK END") != std::string::npos, c.end) << trace.bootLog;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, WholeCheckTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
