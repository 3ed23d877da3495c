// Test boots that end before the pre-boot's tests begin, and a firmware that starts the
// fallback loader: what the administrator reads after the runs, and the disk given back.

#include <gtest/gtest.h>

#include "program_machine.h"
#include "tools/machine_maker/run_tool.h"

namespace compat_probe::e2e {
namespace {

using PrebootStartTest = ProgramMachineTest;

// The pre-boot set the flags of a passed or a failed test boot but wrote no check line: the
// status says whether the boot passed, the log that the tests never began.
TEST_P(PrebootStartTest, FlagsWithoutTestLinesEndInTheirReport) {
  const struct {
    const char* name;
    const char* preboot;
    const char* status;
    const char* issue;
  } rows[] = {
      {"notStarted", R"({"outcome": "notStarted"})", "compatibilityStatus: Succeeded(3)",
       "* [MAJOR] Preboot tests were not started."},
      // A handoff the pre-boot never reached cannot have failed.
      {"failedBefore", R"({"outcome": "failedBefore", "usbHandoffFailed": true, "issues": ["MOUSE"]})",
       "compatibilityStatus: Failed(4)", "* [MAJOR] Preboot environment was restarted before tests."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NewMachine();
    AnswerQuestion(true);
    Describe("preboot", row.preboot);
    const DiskSnapshot before = Snapshot();
    const std::vector<ProgramRun> runs = RunWholeCheck();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(runs[1].log.find(row.status), std::string::npos) << runs[1].log;
    const std::string& report = runs.back().report;
    EXPECT_NE(report.find(row.issue), std::string::npos) << report;
    EXPECT_EQ(CountOf(report, "* ["), 1u) << report;
    EXPECT_EQ(report.find("[INTERNAL]"), std::string::npos) << report;
    EXPECT_FALSE(RunOnceValue().has_value());
    ExpectDiskAsBefore(before);
  }
}

// The Windows boot manager's file vanished after the deployment: the firmware starts the
// fallback loader, which the deployment made the FDE loader, and the test boot runs. The
// removal puts the Windows boot manager back from its copy.
TEST_P(PrebootStartTest, WithoutBootmgfwTheFirmwareBootsTheFallbackLoader) {
  if (!Uefi()) GTEST_SKIP() << "a UEFI firmware's choice";
  AnswerQuestion(true);
  const DiskSnapshot before = Snapshot();
  std::vector<ProgramRun> runs = {RunProgram()};
  ASSERT_TRUE(RebootRequested()) << runs[0].log;
  const std::string esp = Image().string() + "@@" + std::to_string(Layout().esp().first * 512);
  const auto deleted = tools::machine_maker::RunTool({"mdel", "-i", esp, "::/EFI/Microsoft/Boot/bootmgfw.efi"});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.output;

  BootResult first = Boot();
  EXPECT_NE(first.output.find("pre-boot: outcome passed"), std::string::npos) << first.output;
  ASSERT_TRUE(first.run);
  runs.push_back(std::move(*first.run));
  for (int boots = 0; boots < 2 && RebootRequested(); ++boots) {
    BootResult next = Boot();
    if (next.run) runs.push_back(std::move(*next.run));
  }
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_NE(runs[1].log.find("compatibilityStatus: Succeeded(3)"), std::string::npos) << runs[1].log;
  const std::string& report = runs.back().report;
  EXPECT_NE(report.find("No compatibility issues were found."), std::string::npos) << report;
  EXPECT_EQ(report.find("* ["), std::string::npos) << report;
  EXPECT_FALSE(RunOnceValue().has_value());
  ExpectDiskAsBefore(before);
}

INSTANTIATE_TEST_SUITE_P(Profiles, PrebootStartTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
