// What the administrator reads after the three runs, for each thing the pre-boot test can
// meet: the outcome of the boot, the test lines it wrote, the tokens it tried.

#include <gtest/gtest.h>

#include "program_machine.h"

namespace compat_probe::e2e {
namespace {

using OutcomeReportTest = ProgramMachineTest;

// One pre-boot behaviour for the machine to show and the report it must end in; `name` only labels
// the row in failure traces.
struct Row {
  const char* name;
  const char* preboot;                   // the description's "preboot" section
  std::vector<std::string> lines;        // report lines expected, in this order
  // Defaults to none. The passing rows list "* [" so that no issue line of any severity may
  // appear.
  std::vector<std::string> absent = {};  // texts the report must not hold
};

// Each row's `preboot` text replaces the machine's whole "preboot" section. In "tokens", the issue
// line, the table header and both token lines must appear in that order.
const Row kRows[] = {
    {"passed", R"({"outcome": "passed"})", {"No compatibility issues were found."}, {"* ["}},
    {"passedConfirmed", R"({"outcome": "passedConfirmed"})", {"No compatibility issues were found."}, {"* ["}},
    {"failed",
     R"({"outcome": "failed"})",
     {"Found compatibility issues.", "* [MAJOR] Preboot environment was restarted after tests."}},
    {"failedDuring",
     R"({"outcome": "failedDuring"})",
     {"* [MAJOR] Preboot environment was restarted during tests."}},
    {"notFinished", R"({"outcome": "notFinished"})", {"* [MAJOR] Preboot tests were not finished."}},
    {"noBoot",
     R"({"outcome": "noBoot"})",
     {"* [MAJOR] Preboot environment wasn't started at all or restarted before tests."}},
    {"usbHandoffFailed",
     R"({"outcome": "failed", "usbHandoffFailed": true})",
     {"* [MAJOR] Preboot environment was restarted after tests.",
      "* [MAJOR] Firmware has problems with USB legacy support handoff. Try \"Use USB legacy support\" option as "
      "workaround."}},
    {"keyboard",
     R"({"issues": ["KEY_ANY", "KEY_SHIFT", "KEY_ALT"]})",
     {"* [MAJOR] Keys without modifiers do not work in preboot environment.",
      "* [MAJOR] Combinations with \"Shift\" key do not work in preboot environment.",
      "* [MAJOR] Combinations with \"Alt\" key do not work in preboot environment."}},
    {"pointer",
     R"({"issues": ["MOUSE"]})",
     {"* [MINOR] Pointer devices such as mouses, touchpads, touchscreens etc. do not work in preboot environment."}},
    {"firmware",
     R"({"issues": ["FAST_BOOT", "LOW_REAL_MODE_MEMORY"]})",
     {"* [MINOR] No USB protocols detected on this machine.", "* [MINOR] Not enough real mode memory"}},
    // The network test is off by default: its tag is never written, and it would add no issue.
    {"network", R"({"issues": ["NETWORK"]})", {"No compatibility issues were found."}, {"* ["}},
    {"tokens",
     R"({"issues": ["TOKENS_ENUM"], "tokens": [{"result": "FAILED", "name": "eToken PRO 72K"},
                                               {"result": "PASSED", "name": "Smart card 0"}]})",
     {"* [MAJOR] Token enumeration doesn't work in preboot environment.", "---------- TESTED TOKENS ----------",
      "FAILED   eToken PRO 72K", "PASSED   Smart card 0"}},
};

// Every row gets a fresh machine, with the question about additional tests answered yes, and runs
// the whole check once. Only the last run's report is read.
TEST_P(OutcomeReportTest, EachOutcomeEndsInItsReport) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    NewMachine();
    AnswerQuestion(true);
    Describe("preboot", row.preboot);
    const DiskSnapshot before = Snapshot();
    const std::vector<ProgramRun> runs = RunWholeCheck();
    // A shorter list means a boot started no program, and `back()` would then read the wrong run's
    // report.
    ASSERT_EQ(runs.size(), 3u);
    const std::string& report = runs.back().report;
    // `at` moves past each match, so the lines must appear in the given order: a 10-character line
    // found at 40 makes the next search start at 50. A missing line leaves `at` unchanged, so the
    // later lines are still checked.
    std::size_t at = 0;
    for (const std::string& line : row.lines) {
      const std::size_t found = report.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << report;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& text : row.absent) EXPECT_EQ(report.find(text), std::string::npos) << report;
    // No outcome may yield an internal issue.
    EXPECT_EQ(report.find("[INTERNAL]"), std::string::npos) << report;
    // Every one of the three logs carries the end marker exactly once.
    for (const ProgramRun& run : runs) EXPECT_EQ(CountOf(run.log, "END PRECHECK LOG"), 1u);
    // After the whole check, no RunOnce entry may remain, and the disk must be as the snapshot
    // taken before run 1.
    EXPECT_FALSE(RunOnceValue().has_value());
    ExpectDiskAsBefore(before);
  }
}

// Each row runs on both profiles; ProfileName names the instances "UefiGpt" and "BiosMbr".
INSTANTIATE_TEST_SUITE_P(Profiles, OutcomeReportTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
