/*
 * Tests the pre-check's entry pieces in this process against a simulated machine: the split of the
 * executable's folder, the command-line options and their trace notes, the default data folder,
 * the first information lines, the reboot request and how the main flow treats each saved phase of
 * the pre-boot tests. Most cases first save a state file with WriteState, then run PrecheckMain
 * with the default extended-test settings through RunPrecheckMain. They then check the code and
 * action it returned, its report, the tracer's lines and the state as loaded back from disk.
 */
#include "compat_probe/source/precheck_main.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "compat_probe/source/precheck_program.h"
#include "compat_probe/source/program_dirs.h"
#include "compat_probe/source/state.h"
#include "platform/power.h"
#include "platform/security.h"
#include "program_folder.h"

namespace {

using PrecheckMainTest = compat_probe::testing::ProgramFolderTest;
using ulo::types::wstring_t;

// The data folder the tests expect as the default location, record in saved states and expect a
// forced cleanup to write back.
constexpr char16_t kDefaultDataFolder[] = u"C:\\ProgramData\\compat_probe";

// Copies the characters by data and size, so the results compare directly against char16_t
// literals.
std::u16string Std(const wstring_t& s) { return std::u16string(s.data(), s.size()); }

// A null data folder or issue leaves that field unset. ASSERT_EQ here returns only from this
// helper, so a failed save does not stop the calling test.
void WriteState(std::int32_t phase, const char16_t* dataFolder = nullptr, const char16_t* savedIssue = nullptr) {
  State state(kStateFileName);
  state.prebootTestsState = phase;
  if (dataFolder != nullptr) state.precheckDataLocation = wstring_t(dataFolder);
  if (savedIssue != nullptr) state.report.AddCompatibilityIssue(Report::kMajor, savedIssue);
  ASSERT_EQ(state.Save(), 0);
}

// EXPECT rather than ASSERT, so a failed load still hands back the state, and the test goes on
// with whatever it holds.
State LoadState() {
  State state(kStateFileName);
  EXPECT_EQ(state.Load(), 0);
  return state;
}

// Both the level and the whole description must match; a description that merely contains the text
// does not count.
bool HasIssue(const Report& report, Report::IssueLevel level, std::u16string_view text) {
  for (const Report::Issue& issue : report.issues()) {
    if (issue.level == level && Std(issue.description) == text) return true;
  }
  return false;
}

// The environment's END line carries success.
bool EnvironmentInitialized(const compat_probe::testing::CapturingTracer& tracer) {
  // The BEGIN line and an END line with any other code both fail the check; only one line naming
  // Initialize and ending with code 0 passes.
  for (const std::string& line : tracer.Lines()) {
    if (line.find("FdeEnvironment::Initialize(") != std::string::npos &&
        line.find("\tEND: 0x00000000") != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct RunResult {
  ulo::ResultCode code = 0;
  // Starts as kWriteReport, so a run that never sets the action reads as one that writes the
  // report.
  std::int32_t action = kWriteReport;
  Report report;
};

// Both flags are passed as false, and the action comes back through result.action next to the code
// and the report.
RunResult RunPrecheckMain() {
  PrebootSettings settings;
  MakeDefaultPrebootSettings(settings, kPrecheckExtendedTests);
  RunResult result;
  result.code = PrecheckMain(result.report, settings, false, false, result.action);
  return result;
}

// Either slash counts as a separator, and the folder is everything before the last one, e.g.
// "\\work\\build/bin/compat_probe" cuts at the '/'. A path without any separator gives an empty
// folder.
TEST(ExecutableFolderTest, FolderOfThePath) {
  const struct {
    const char16_t* path;
    const char16_t* folder;
  } kCases[] = {
      {u"E:\\tools\\prog.exe", u"E:\\tools"},
      {u"E:\\prog.exe", u"E:\\"},  // a root keeps its separator
      {u"E:prog.exe", u"E:"},
      {u"prog.exe", u""},
      {u"\\prog", u"\\"},
      {u"\\work\\build/bin/compat_probe", u"\\work\\build/bin"},
      {u"E:\\tools\\\\prog.exe", u"E:\\tools\\"},  // only the last separator goes
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Std(ExecutableFolderOf(c.path)), c.folder);
  }
}

// An option is found as a substring anywhere, so "x--manualy" still sets manual mode. Upper case
// or an underscore matches nothing, and then no trace line is written at all.
TEST_F(PrecheckMainTest, OptionsAreFoundAnywhereAndEachWritesItsNote) {
  const struct {
    const char16_t* commandLine;
    bool usbLegacy, ps2, usbMouse, manual, uefiHandles;
    const char* note;
  } kCases[] = {
      {u"--use-usb-legacy-support", true, false, false, false, false,
       "wWinMain(1): Using USB legacy support instead of Tiano USB stack"},
      {u"a --disable-ps2-mouse b", false, true, false, false, false, "wWinMain(1): PS/2 mouse support is disabled"},
      {u"--disable-usb-mouse", false, false, true, false, false, "wWinMain(1): USB mouse support is disabled"},
      {u"x--manualy", false, false, false, true, false, "wWinMain(1): Working in manual mode (no autorun or reboot)"},
      {u"--log-uefi-handles", false, false, false, false, true, "wWinMain(1): UEFI handle logging is enabled"},
      {u"--MANUAL --disable_usb_mouse", false, false, false, false, false, nullptr},  // case and spelling count
  };
  for (const auto& c : kCases) {
    // Cleared for each case, so the line count covers this case's notes alone.
    tracer_.Clear();
    PrebootSettings settings;
    bool manual = false;
    bool uefiHandles = false;
    const ulo::trace::Function entry("wWinMain");
    ApplyCommandLineOptions(entry, c.commandLine, settings, manual, uefiHandles);
    EXPECT_EQ(settings.useUsbLegacySupport, c.usbLegacy);
    EXPECT_EQ(settings.disablePs2Mouse, c.ps2);
    EXPECT_EQ(settings.disableUsbMouse, c.usbMouse);
    EXPECT_EQ(manual, c.manual);
    EXPECT_EQ(uefiHandles, c.uefiHandles);
    const auto lines = tracer_.Lines();
    if (c.note == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // The source line differs; compare the rest.
      const std::string note(c.note);
      // Only the text from "): " on is compared, because the number in the parentheses is the
      // source line and not fixed.
      EXPECT_NE(lines[0].find(note.substr(note.find("): "))), std::string::npos) << lines[0];
      // The note must come from the wWinMain function object made above, under the fde_pdk
      // component.
      EXPECT_EQ(lines[0].rfind("fde_pdk\twWinMain(", 0), 0u) << lines[0];
    }
  }
}

// The options are given in reverse, yet the notes come out in the fixed order legacy USB, PS/2,
// USB mouse, manual, UEFI handles. So the trace follows the option table, not the command line.
TEST_F(PrecheckMainTest, AllOptionsTogetherInTheTablesOrder) {
  PrebootSettings settings;
  bool manual = false;
  bool uefiHandles = false;
  const ulo::trace::Function entry("wWinMain");
  ApplyCommandLineOptions(entry, u"--log-uefi-handles --manual --disable-usb-mouse --disable-ps2-mouse --use-usb-legacy-support",
                          settings, manual, uefiHandles);
  const auto lines = tracer_.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("Using USB legacy support"), std::string::npos);
  EXPECT_NE(lines[1].find("PS/2 mouse"), std::string::npos);
  EXPECT_NE(lines[2].find("USB mouse support is disabled"), std::string::npos);
  EXPECT_NE(lines[3].find("manual mode"), std::string::npos);
  EXPECT_NE(lines[4].find("UEFI handle logging"), std::string::npos);
}

TEST_F(PrecheckMainTest, DefaultDataFolderIsUnderProgramData) {
  wstring_t folder;
  ASSERT_EQ(GetDefaultPrecheckDataLocation(folder), 0);
  EXPECT_EQ(Std(folder), kDefaultDataFolder);
  EXPECT_TRUE(tracer_.Contains("GetProgramDataDir("));
  // The END line of the lookup carries the folder that was found.
  EXPECT_TRUE(tracer_.Contains(")\tEND: 0x00000000 location: C:\\ProgramData\\compat_probe"));
}

TEST_F(PrecheckMainTest, FirstInformationLinesOfEveryRun) {
  // A machine an hour and a half east of UTC, without daylight saving: the start time
  // carries the machine's offset.
  {
    auto machine = platform::sim::AcquireMachine();
    ASSERT_TRUE(machine);
    // Bias is in minutes with UTC = local + bias, so -90 puts local time at UTC+1:30, which the
    // regex below expects as "+0130".
    machine->Tree().put("system.timeZone.bias", "-90");
    machine->Tree().put("system.timeZone.standardBias", "0");
    machine->Tree().put("system.timeZone.daylightBias", "0");
    ASSERT_TRUE(machine->Save());
  }
  // Reloads the machine, so the saved time zone is in effect for the run.
  Reboot();
  // The saved phase leads to the handler that swaps in the saved report.
  WriteState(kLogsCollected);
  const RunResult run = RunPrecheckMain();
  ASSERT_EQ(run.code, 0);
  // State 3 replaces the report by the saved one; the lines went to the trace first.
  EXPECT_TRUE(tracer_.Contains("Report::AddInformationLine"));
  EXPECT_TRUE(tracer_.Contains("): Compat Probe "));
  bool startTimeFound = false;
  for (const std::string& line : tracer_.Lines()) {
    // Date and time as YYYY-MM-DD hh:mm:ss, and the offset must end the line.
    startTimeFound = startTimeFound ||
                     std::regex_search(line, std::regex("\\): Start time: 2[0-9]{3}-[01][0-9]-[0-3][0-9] "
                                                        "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] \\+0130$"));
  }
  EXPECT_TRUE(startTimeFound);
  EXPECT_TRUE(tracer_.Contains("): OS: Windows 10"));
  EXPECT_TRUE(tracer_.Contains("): User: "));
  EXPECT_TRUE(tracer_.Contains("LogLastBootTime("));
  EXPECT_TRUE(tracer_.Contains("): Last boot time: "));
}

TEST_F(PrecheckMainTest, CrashedRunAsksForCleanupAndReportsIt) {
  // A saved deploying phase means an earlier run stopped partway. The run still returns 0, flags
  // an internal issue and asks for cleanup.
  WriteState(kDeploying, kDefaultDataFolder);
  const RunResult run = RunPrecheckMain();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.action, kCleanupThenReport);
  EXPECT_TRUE(HasIssue(run.report, Report::kInternal, u"Previous run was crashed."));
  EXPECT_EQ(tracer_.Count("`anonymous-namespace'::HandleState("), 3u);  // BEGIN, note, END
  EXPECT_TRUE(tracer_.Contains("), result code is 0x00000000 Previous run was crashed"));
  EXPECT_EQ(LoadState().prebootTestsState, kDeploying);  // the cleanup moves it on, not the handler
}

// A deployed phase without a data folder fails with the same code at every level: the location
// lookup, the deployed-state handler, then HandleState.
TEST_F(PrecheckMainTest, DeployedStateWithoutDataFolderFailsAndSoDoesTheCleanup) {
  WriteState(kDeployed);
  const RunResult run = RunPrecheckMain();
  EXPECT_EQ(run.code, ulo::result::kInvalidState);
  EXPECT_EQ(run.action, kCleanupThenReport);
  EXPECT_TRUE(tracer_.Contains("returned 0x8000006A code, message: failed to get subsystem data location"));
  EXPECT_TRUE(tracer_.Contains("returned 0x8000006A code, message: HandleDeployedState failed"));
  EXPECT_TRUE(tracer_.Contains("returned 0x8000006A code, message: HandleState failed"));

  // Cleared so that the checks below see only the cleanup's own lines.
  tracer_.Clear();
  // An unforced cleanup has no fallback folder, so it fails and stores no location.
  EXPECT_EQ(Cleanup(false), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer_.Contains("fde_pdk\tCleanup("));
  EXPECT_TRUE(tracer_.Contains(")\tBEGIN forced 0"));
  EXPECT_TRUE(tracer_.Contains("message: Failed to get precheck data location"));
  EXPECT_FALSE(LoadState().precheckDataLocation.has_value());
}

// A forced cleanup falls back to the default folder and saves it before the other steps. The state
// still ends at kNotDeployed, although the removal's error is what Cleanup returns.
TEST_F(PrecheckMainTest, ForcedCleanupRecordsTheDefaultFolderFirst) {
  WriteState(kDeployed);
  // This machine has no volumes: the removal cannot even look for the pre-check's disk, which
  // fails the cleanup (only a disk that is not there counts as nothing deployed), while every
  // other cleanup step still runs.
  EXPECT_EQ(Cleanup(true), static_cast<ulo::ResultCode>(0x80070012u));
  EXPECT_TRUE(tracer_.Contains("), result code is 0x80070012 RemovePreboot() finished"));
  EXPECT_TRUE(tracer_.Contains(")\tBEGIN forced 1"));
  EXPECT_TRUE(tracer_.Contains("): Failed to get precheck data location from settings, using default"));
  EXPECT_TRUE(EnvironmentInitialized(tracer_));
  EXPECT_FALSE(tracer_.Contains("message: Could not initialize FDE environment"));
  const State state = LoadState();
  ASSERT_TRUE(state.precheckDataLocation.has_value());
  EXPECT_EQ(Std(*state.precheckDataLocation), kDefaultDataFolder);
  EXPECT_EQ(state.prebootTestsState, kNotDeployed);
}

TEST_F(PrecheckMainTest, DeployedStateWithDataFolderStopsAtTheMissingEnvironment) {
  // Unlike the case without a folder, the environment comes up here, and the run fails later in
  // the analysis.
  WriteState(kDeployed, kDefaultDataFolder, u"from the first run");
  const RunResult run = RunPrecheckMain();
  // The analysis cannot enumerate the disks of this machine without volumes.
  EXPECT_EQ(run.code, static_cast<ulo::ResultCode>(0x80070012u));
  EXPECT_TRUE(tracer_.Contains("message: Could not analyze preboot test results"));
  EXPECT_EQ(run.action, kCleanupThenReport);
  EXPECT_TRUE(EnvironmentInitialized(tracer_));
  EXPECT_FALSE(tracer_.Contains("message: Could not initialize FDE environment"));
  // A failed analysis leaves the phase where it was; moving it on is left to the cleanup.
  EXPECT_EQ(LoadState().prebootTestsState, kDeployed);
}

TEST_F(PrecheckMainTest, LogsCollectedStateGivesTheSavedReportAndResetsThePhase) {
  // The saved phase gives back the report saved by an earlier run, resets the phase and takes the
  // program out of autorun.
  WriteState(kLogsCollected, kDefaultDataFolder, u"from the first run");
  const RunResult run = RunPrecheckMain();
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(run.action, kWriteReport);
  ASSERT_EQ(run.report.issues().size(), 1u);
  EXPECT_TRUE(HasIssue(run.report, Report::kMajor, u"from the first run"));
  EXPECT_TRUE(run.report.information().empty());  // this run's lines are replaced
  const State state = LoadState();
  EXPECT_EQ(state.prebootTestsState, kNotDeployed);
  // Only the phase is reset, and the saved report stays in the state file.
  EXPECT_EQ(state.report.issues().size(), 1u);  // the saved report stays
  EXPECT_TRUE(tracer_.Contains("RemoveFromAutorun("));
}

TEST_F(PrecheckMainTest, UnreadableStateStopsBeforeAnyHandler) {
  // The loader rejects this state file, so the run ends before any phase handler and keeps the
  // default action.
  compat_probe::testing::WriteBytes(folder_ / "compat_probe.state", "{\n    \"prebootTestsState\": \"7\"\n}\n");
  const RunResult run = RunPrecheckMain();
  EXPECT_EQ(run.code, ulo::result::kInvalidState);
  EXPECT_EQ(run.action, kWriteReport);
  EXPECT_TRUE(tracer_.Contains("message: Could not load state"));
  EXPECT_FALSE(tracer_.Contains("HandleState"));
}

}  // namespace

namespace {

TEST_F(PrecheckMainTest, RebootIsRequestedForcedAndPlannedWithThePrivilegeOnlyMeanwhile) {
  ASSERT_FALSE(platform::sim::PendingReboot().requested);
  // "::" selects the program's Reboot, which the fixture's own Reboot member would hide.
  ASSERT_EQ(::Reboot(), 0);
  const platform::sim::RebootRequest request = platform::sim::PendingReboot();
  EXPECT_TRUE(request.requested);
  // The flags and reason are compared as the exact values passed to the simulated shutdown call.
  EXPECT_EQ(request.flags, 6u);
  EXPECT_EQ(request.reason, 0x80040002u);
  // The shutdown privilege is enabled only for the request, and the thread no longer holds it
  // afterwards.
  EXPECT_FALSE(platform::sim::IsPrivilegeEnabledOnThread(platform::SE_SHUTDOWN_NAME));
  // The request is in the machine's description, for the booter after this process ends.
  Reboot();
  EXPECT_TRUE(platform::sim::PendingReboot().requested);
}

}  // namespace
