// The whole program, started as a child process from a temporary program folder over a
// simulated machine: exit codes, what the log and the report hold.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "compat_probe/source/precheck_main.h"
#include "compat_probe/source/single_instance_lock.h"
#include "compat_probe/source/state.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/machine.h"
#include "platform/power.h"
#include "platform/sync.h"
#include "program_folder.h"

namespace {

namespace fs = std::filesystem;
using compat_probe::testing::ReadBytes;

constexpr char kBeginMarker[] = "========== BEGIN PRECHECK LOG ==========";

class ProgramRunTest : public compat_probe::testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // A copy, not a link: the program takes its folder from its own path.
    fs::copy_file(fs::path(PROGRAM_DIR) / "compat_probe", folder_ / "compat_probe");
    fs::create_directories(folder_ / "aes256");
    fs::copy_file(fs::path(PROGRAM_DIR) / "aes256" / "libtesvor.so", folder_ / "aes256" / "libtesvor.so");
    machine_folder_ = root_ / "machine";
  }

  // Runs the program with `arguments`; its exit code, or -1 when it did not exit normally.
  // The single-instance lock is one per simulated machine, and every test has a machine
  // folder of its own, so runs of other tests never end this one early.
  int Run(const std::vector<std::string>& arguments) {
    return Spawn((folder_ / "compat_probe").string(), arguments);
  }

  // The child takes the machine folder for itself: this process lets its hold go while the
  // child runs and afterwards sees what the child left, as a later boot would.
  int Spawn(const std::string& program, const std::vector<std::string>& arguments) {
    platform::sim::UnloadMachine();
    const int exit_code = SpawnUnloaded(program, arguments);
    if (fs::exists(machine_folder_ / platform::sim::kDescriptionFileName)) {
      EXPECT_EQ(platform::sim::LoadMachine(machine_folder_), "");
    }
    return exit_code;
  }

  int SpawnUnloaded(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string machine = machine_folder_.string();
    const std::string output = (root_ / "output.txt").string();
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("COMPAT_PROBE_MACHINE", machine.c_str(), 1);
      // Out of the way of the test's own output; nothing can be typed in.
      if (std::FILE* out = std::freopen(output.c_str(), "a", stdout); out == nullptr) ::_exit(125);
      ::dup2(::fileno(stdout), STDERR_FILENO);
      if (std::freopen("/dev/null", "r", stdin) == nullptr) ::_exit(125);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(126);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path machine_folder_ = root_ / "machine";

  std::string Log() const { return ReadBytes(folder_ / "compat_probe.log"); }
  std::string ReportText() const { return ReadBytes(folder_ / "compat_probe_report.txt"); }
  std::string UiLog() const { return ReadBytes(machine_folder_ / "ui.log"); }

  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The log starts with the BEGIN marker and ends with its only END marker, whose digest
  // covers every line before it.
  static void ExpectOneFramedRun(const std::string& log) {
    ASSERT_FALSE(log.empty());
    const std::string first_line = log.substr(0, log.find("\r\n"));
    EXPECT_NE(first_line.find(kBeginMarker), std::string::npos) << first_line;
    EXPECT_EQ(first_line.substr(first_line.size() - std::string(kBeginMarker).size()), kBeginMarker);
    EXPECT_EQ(Count(log, "BEGIN PRECHECK LOG"), 1u);
    EXPECT_EQ(Count(log, "END PRECHECK LOG"), 1u);
    const std::size_t last_line = log.rfind("\r\n", log.size() - 3);
    const std::string last = log.substr(last_line == std::string::npos ? 0 : last_line + 2);
    EXPECT_TRUE(std::regex_search(last, std::regex("\tINF\t========== END PRECHECK LOG [0-9A-F]{8} ==========\r\n$")))
        << last;
  }

  static void WriteState(std::int32_t phase, const char16_t* dataFolder = nullptr) {
    State state(kStateFileName);
    state.prebootTestsState = phase;
    if (dataFolder != nullptr) state.precheckDataLocation = ulo::types::wstring_t(dataFolder);
    ASSERT_EQ(state.Save(), 0);
  }
};

TEST_F(ProgramRunTest, FreshMachineEndsWithAReportOfTheInternalError) {
  ASSERT_EQ(Run({"--use-usb-legacy-support", "--log-uefi-handles"}), 0);
  const std::string log = Log();
  ExpectOneFramedRun(log);
  EXPECT_NE(log.find("wWinMain("), std::string::npos);
  EXPECT_NE(log.find("): Using USB legacy support instead of Tiano USB stack"), std::string::npos);
  EXPECT_NE(log.find("): UEFI handle logging is enabled"), std::string::npos);
  EXPECT_EQ(log.find("PS/2 mouse support is disabled"), std::string::npos);
  EXPECT_NE(log.find("fde_pdk\tTryPrecheckMain("), std::string::npos);
  EXPECT_NE(log.find("), result code is "), std::string::npos);
  EXPECT_NE(log.find(" TryPrecheckMain failed"), std::string::npos);
  EXPECT_NE(log.find("===== BEGIN PRECHECK REPORT ====="), std::string::npos);
  // The fixed threshold of 800 keeps the frequent operations' lines (900) out.
  EXPECT_EQ(log.find("\tPRN\t"), std::string::npos);

  const std::string report = ReportText();
  EXPECT_NE(report.find("Compat Probe "), std::string::npos);
  EXPECT_NE(report.find("* [INTERNAL] Internal error occurred during compatibility check."), std::string::npos);
  EXPECT_NE(UiLog().find("Compat Probe tests completed."), std::string::npos);
  // The report is opened with the default verb and shown normally (SW_SHOWNORMAL, 1).
  const std::string ui = UiLog();
  const std::size_t opened = ui.find("\"event\":\"ShellExecute\",\"verb\":\"open\",\"file\":\"compat_probe_report.txt\"");
  ASSERT_NE(opened, std::string::npos) << ui;
  EXPECT_NE(ui.find("\"parameters\":\"\",\"show\":\"1\",\"result\":\"42\"", opened), std::string::npos) << ui;
}

TEST_F(ProgramRunTest, SecondInstanceEndsAtOnceAndSilently) {
  // Holds the program's lock on the program's machine: this process names the machine as
  // the program will, without loading it (the program needs the folder for itself).
  platform::sim::UnloadMachine();
  platform::sim::ResetMachineSelection();
  ::setenv(platform::sim::kMachineEnvironmentVariable, machine_folder_.c_str(), 1);
  platform::HANDLE held = platform::CreateMutexW(nullptr, false, kSingleInstanceMutexName);
  ::unsetenv(platform::sim::kMachineEnvironmentVariable);
  ASSERT_NE(held, nullptr);
  const int exit_code = Run({});
  platform::CloseHandle(held);
  EXPECT_EQ(exit_code, 0);
  EXPECT_FALSE(fs::exists(folder_ / "compat_probe.log"));
  EXPECT_FALSE(fs::exists(folder_ / "compat_probe_report.txt"));
  EXPECT_FALSE(fs::exists(machine_folder_ / "ui.log"));
  // And once the first is gone, the next start runs.
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(fs::exists(folder_ / "compat_probe_report.txt"));
}

TEST_F(ProgramRunTest, CleanupOptionNeverRunsTheMainFlow) {
  // "--manual" is not even looked at in a cleanup run.
  const int exit_code = Run({"--manual", "--cleanup"});
  const std::string log = Log();
  ExpectOneFramedRun(log);
  EXPECT_NE(log.find("): Cleanup forced by user"), std::string::npos);
  EXPECT_NE(log.find("fde_pdk\tCleanup("), std::string::npos);
  EXPECT_NE(log.find(")\tBEGIN forced 1"), std::string::npos);
  EXPECT_EQ(log.find("TryPrecheckMain"), std::string::npos);
  EXPECT_EQ(log.find("PrecheckMain"), std::string::npos);
  EXPECT_EQ(log.find("manual mode"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "compat_probe_report.txt"));
  // The stack is not built yet, so the cleanup fails: the fatal box and exit code 1.
  EXPECT_EQ(exit_code, 1);
  EXPECT_NE(log.find(" Cleanup failed\r\n"), std::string::npos);
  EXPECT_NE(UiLog().find("Cleanup failed."), std::string::npos);
  // It recorded the default data folder before it stopped.
  State state(kStateFileName);
  ASSERT_EQ(state.Load(), 0);
  EXPECT_TRUE(state.precheckDataLocation.has_value());
}

TEST_F(ProgramRunTest, CrashedRunIsReportedAndCleanedUp) {
  WriteState(kDeploying, u"C:\\ProgramData\\compat_probe");
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  ExpectOneFramedRun(log);
  EXPECT_NE(log.find("Previous run was crashed"), std::string::npos);
  EXPECT_NE(log.find(")\tBEGIN forced 0"), std::string::npos);  // the entry's cleanup
  const std::string report = ReportText();
  EXPECT_NE(report.find("* [INTERNAL] Previous run was crashed."), std::string::npos);
  // Until the stack is built that cleanup cannot work, and the report says so.
  EXPECT_NE(report.find("* [INTERNAL] Cleanup after preboot tests was failed."), std::string::npos);
  EXPECT_EQ(report.find("Internal error occurred during compatibility check."), std::string::npos);
}

TEST_F(ProgramRunTest, DeployedStateWithoutDataFolderGivesBothInternalIssues) {
  WriteState(kDeployed);
  ASSERT_EQ(Run({}), 0);
  ExpectOneFramedRun(Log());
  const std::string report = ReportText();
  const std::size_t internal = report.find("* [INTERNAL] Internal error occurred during compatibility check.");
  const std::size_t cleanup = report.find("* [INTERNAL] Cleanup after preboot tests was failed.");
  EXPECT_NE(internal, std::string::npos);
  EXPECT_NE(cleanup, std::string::npos);
  EXPECT_LT(internal, cleanup);
}

TEST_F(ProgramRunTest, ReportThatCannotBeSavedEndsWithExitCode1) {
  fs::create_directories(folder_ / "compat_probe_report.txt");
  EXPECT_EQ(Run({}), 1);
  const std::string log = Log();
  ExpectOneFramedRun(log);
  EXPECT_NE(log.find(" Could not save report\r\n"), std::string::npos);
  EXPECT_NE(UiLog().find("Could not save report"), std::string::npos);
  EXPECT_EQ(UiLog().find("Compat Probe tests completed."), std::string::npos);
}

TEST_F(ProgramRunTest, LogThatCannotBeOpenedEndsWithExitCode1) {
  fs::create_directories(folder_ / "compat_probe.log");
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(UiLog().find("Failed to initialize environment."), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "compat_probe_report.txt"));
}

TEST_F(ProgramRunTest, EveryRunAppendsItsOwnFramedPart) {
  ASSERT_EQ(Run({}), 0);
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "BEGIN PRECHECK LOG"), 2u);
  EXPECT_EQ(Count(log, "END PRECHECK LOG"), 2u);
  // BEGIN, END, BEGIN, END: the second run starts after the first one's END.
  const std::size_t begin1 = log.find("BEGIN PRECHECK LOG");
  const std::size_t end1 = log.find("END PRECHECK LOG");
  const std::size_t begin2 = log.find("BEGIN PRECHECK LOG", begin1 + 1);
  const std::size_t end2 = log.find("END PRECHECK LOG", end1 + 1);
  EXPECT_LT(begin1, end1);
  EXPECT_LT(end1, begin2);
  EXPECT_LT(begin2, end2);
}

// The same over a machine with a boot disk, so the first run gets as far as its data folder.
class ProgramOnDiskMachineTest : public ProgramRunTest {
 protected:
  void SetUp() override {
    ProgramRunTest::SetUp();
    machine_folder_ = root_ / "disk-machine";
    const fs::path maker = fs::path(PROGRAM_DIR) / "machine_maker";
    if (!fs::exists(maker)) GTEST_SKIP() << "machine_maker is not built";
    ASSERT_EQ(Spawn(maker.string(),
                    {"--profile", "uefi-gpt", "--out", machine_folder_.string()}),
              0);
  }
};

// This program folder holds no competitor-software detector: its user-mode test cannot load
// it, and a test that cannot run is an internal error of the run, not a finding.
TEST_F(ProgramOnDiskMachineTest, FirstRunRecordsItsDataFolderAndGetsPastTheEnvironment) {
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  ExpectOneFramedRun(log);
  EXPECT_TRUE(std::regex_search(log, std::regex("FdeEnvironment::Initialize\\([0-9]+\\)\tEND: 0x00000000")));
  EXPECT_EQ(log.find("message: Could not initialize FDE environment"), std::string::npos);
  EXPECT_EQ(log.find("Not implemented"), std::string::npos);
  EXPECT_NE(log.find("returned 0x80010112 code, message: Could not load incompatible software detector"),
            std::string::npos);
  EXPECT_NE(log.find("message: Could not perform usermode tests"), std::string::npos);
  EXPECT_EQ(log.find("DoesUserWantToRunPrebootTests"), std::string::npos);
  EXPECT_NE(ReportText().find("* [INTERNAL] Internal error occurred during compatibility check."), std::string::npos);
  State state(kStateFileName);
  ASSERT_EQ(state.Load(), 0);
  EXPECT_EQ(state.prebootTestsState, kNotDeployed);
  ASSERT_TRUE(state.precheckDataLocation.has_value());
  EXPECT_EQ(std::u16string(state.precheckDataLocation->data(), state.precheckDataLocation->size()),
            u"C:\\ProgramData\\compat_probe");

  // The next first run finds the folder and uses it again.
  ASSERT_EQ(Run({}), 0);
  const std::string second = Log().substr(log.size());
  EXPECT_NE(second.find("CreateDirectory finished with 0x80010105"), std::string::npos);
  EXPECT_NE(second.find("): directory [C:\\ProgramData\\compat_probe] already exist"), std::string::npos);
  EXPECT_TRUE(std::regex_search(second, std::regex("FdeEnvironment::Initialize\\([0-9]+\\)\tEND: 0x00000000")));
}

// With the detector and the pre-boot components beside it, as the build lays the program
// out, the first run passes the user-mode tests, takes the answer and deploys: no report yet,
// the state says deployed, the program is in RunOnce and the machine is to reboot.
TEST_F(ProgramOnDiskMachineTest, FirstRunOfTheWholeProgramDeploysAndAsksForTheReboot) {
  fs::copy(fs::path(PROGRAM_DIR) / "libmirtelkit.so", folder_ / "libmirtelkit.so");
  fs::copy(fs::path(PROGRAM_DIR) / "pba", folder_ / "pba", fs::copy_options::recursive);
  // The pre-boot image carries every build of the crypto module.
  fs::copy(fs::path(PROGRAM_DIR) / "aes256", folder_ / "aes256",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  // The END marker is written before the reboot is requested: only the reboot's own
  // records follow it.
  EXPECT_EQ(Count(log, "BEGIN PRECHECK LOG"), 1u);
  ASSERT_EQ(Count(log, "END PRECHECK LOG"), 1u);
  const std::string afterEnd = log.substr(log.find("END PRECHECK LOG"));
  EXPECT_TRUE(std::regex_search(afterEnd, std::regex("\tReboot\\([0-9]+\\)\tEND: 0x00000000\r\n$"))) << afterEnd;
  EXPECT_EQ(log.find("TryPrecheckMain failed"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex("DoesUserWantToRunPrebootTests\\([0-9]+\\)\tEND: 0x00000000 true")));
  EXPECT_NE(log.find("Deploying preboot on disk \\\\.\\PhysicalDrive0"), std::string::npos);
  EXPECT_NE(log.find("): Rebooting machine..."), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "compat_probe_report.txt"));
  EXPECT_TRUE(platform::sim::PendingReboot().requested);
  State state(kStateFileName);
  ASSERT_EQ(state.Load(), 0);
  EXPECT_EQ(state.prebootTestsState, kDeployed);
}

TEST_F(ProgramOnDiskMachineTest, WithoutTheCryptoModuleTheEnvironmentStopsAtItsInitialisation) {
  fs::remove_all(folder_ / "aes256");
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("message: failed to connect crypto module"), std::string::npos);
  EXPECT_NE(log.find("FdeEnvironment::CreateSubsystems("), std::string::npos);
  EXPECT_NE(log.find("message: Failed to initialize crypto module"), std::string::npos);
  EXPECT_NE(log.find("message: failed to create subsystems"), std::string::npos);
  EXPECT_NE(log.find("message: Could not initialize FDE environment"), std::string::npos);
  // The steps after it never ran.
  EXPECT_EQ(log.find("CreateDatetimeProvider"), std::string::npos);
  EXPECT_EQ(log.find("CreateEndpointSubsystem"), std::string::npos);
}

TEST_F(ProgramOnDiskMachineTest, FileWhereTheDataFolderBelongsStopsTheFirstRun) {
  {
    ASSERT_EQ(platform::sim::LoadMachine(machine_folder_), "");
    platform::HANDLE file = platform::CreateFileW(u"C:\\ProgramData\\compat_probe", platform::GENERIC_WRITE, 0,
                                                  nullptr, platform::CREATE_NEW, platform::FILE_ATTRIBUTE_NORMAL,
                                                  nullptr);
    ASSERT_NE(file, platform::INVALID_HANDLE_VALUE);
    platform::CloseHandle(file);
    // Written back to the image before the program opens it.
    platform::sim::UnloadMachine();
  }
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("message: failed to create directory [C:\\ProgramData\\compat_probe]"), std::string::npos);
  // Windows says "already exists" for a file too; that alone must not let the run go on.
  EXPECT_NE(log.find("CreateDirectory finished with 0x80010105"), std::string::npos);
  EXPECT_EQ(log.find("already exist\r\n"), std::string::npos);
  EXPECT_EQ(log.find("FdeEnvironment::Initialize"), std::string::npos);
  State state(kStateFileName);
  ASSERT_EQ(state.Load(), 0);
  EXPECT_FALSE(state.precheckDataLocation.has_value());
}

}  // namespace
