// The program's main flow over a whole pre-check on both machine profiles, in this process:
// the first run answers the question, deploys and asks for a reboot; the machine boots
// through the booter's pre-boot stand-in; the second run reads the outcome, removes
// everything and asks for the reboot that brings the report; the third gives it. Between the
// runs nothing of a run's objects survives but the machine folder and the program folder.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <sstream>

#include "compat_probe/source/executable_path.h"
#include "compat_probe/source/precheck_main.h"
#include "compat_probe/source/precheck_program.h"
#include "compat_probe/source/state.h"
#include "platform/boot.h"
#include "platform/power.h"
#include "precheck_machine_fixture.h"
#include "tools/machine_booter/preboot_stand_in.h"

namespace fde::endpoint::testing {
namespace {

void DeleteRunOnce() {
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                    0, platform::KEY_SET_VALUE, &key),
            0);
  EXPECT_EQ(platform::RegDeleteValueW(key, u"Compat_Probe"), 0);
  platform::RegCloseKey(key);
}

std::u16string Std(const ulo::types::wstring_t& s) { return std::u16string(s.data(), s.size()); }

struct MainRun {
  ulo::ResultCode code = 0;
  std::int32_t action = kWriteReport;
  Report report;
};

// The test's thread holds no COM of its own: the run's environment initialises it, as on the
// program's main thread (COM already held there fails the environment, and the run with it).
// The pre-boot components lie beside this program, where the boot subsystem looks for them.
class ProgramCycleTest : public PrecheckMachineTest {
 protected:
  void SetUp() override {
    PrecheckMachineTest::SetUp();
    if (HasFatalFailure()) return;
    {
      // The user says yes to the pre-boot tests.
      auto machine = platform::sim::AcquireMachine();
      std::istringstream in(R"([{"caption": "Compat Probe", "text": "Run additional tests?", "answer": "IDYES"}])");
      platform::sim::Description answers;
      boost::property_tree::read_json(in, answers);
      machine->Tree().put_child("ui.answers", answers);
      ASSERT_TRUE(machine->Save());
    }
    Reboot();
  }

  // The main flow as the entry point runs it, with the options of a plain start.
  MainRun RunMain() {
    PrebootSettings settings;
    MakeDefaultPrebootSettings(settings, kPrecheckExtendedTests);
    MainRun run;
    run.code = TryPrecheckMain(run.report, settings, false, false, run.action);
    return run;
  }

  // The reboot the run asked for: the firmware boots, the booter's stand-in plays the
  // pre-boot with `preboot` as its outcome, and Windows starts the RunOnce entry, which this
  // process stands in for: the entry must name this program, and the next main flow runs here.
  void BootMachine(const char* preboot) {
    ASSERT_TRUE(platform::sim::PendingReboot().requested);
    const auto entry = ReadRunOnce();
    ASSERT_TRUE(entry.has_value());
    ulo::types::wstring_t self;
    ASSERT_EQ(GetExecutableFilePath(self), 0);
    EXPECT_EQ(*entry, u"\"" + Std(self) + u"\"");
    DeleteRunOnce();
    {
      auto machine = platform::sim::AcquireMachine();
      std::istringstream in(preboot);
      platform::sim::Description section;
      boost::property_tree::read_json(in, section);
      machine->Tree().put_child(platform::sim::Description::path_type("preboot", '\0'), section);
      ASSERT_TRUE(machine->Save());
    }
    platform::sim::SetPreBootCallback(tools::machine_booter::PreBootOutcomeOf);
    const platform::sim::BootReport report = platform::sim::BootMachine(root_ / "made");
    platform::sim::SetPreBootCallback(nullptr);
    ASSERT_EQ(report.error, "");
    EXPECT_TRUE(report.reboot_was_requested);
    EXPECT_TRUE(report.entries.empty());
    prebootSummaries_.push_back(report.preboot);
    Reboot();
  }

  std::string ProgramDataFolderListing() {
    return Mtools("mdir", VolumeOffset(), {"-a", "::/ProgramData/compat_probe"});
  }

  std::vector<std::string> prebootSummaries_;
};

TEST_P(ProgramCycleTest, WholePrecheckLeavesTheReportAndTheMachineAsItWas) {
  const BootDiskSnapshot before = Snapshot();
  const std::uint32_t startType = DefragmenterStartType();
  ASSERT_NE(startType, 4u);

  // Run 1: user-mode tests, the question, the deployment.
  const MainRun first = RunMain();
  ASSERT_EQ(first.code, 0) << AllBodies();
  EXPECT_EQ(first.action, kReboot);
  EXPECT_TRUE(TraceHas("Deploying preboot on disk \\\\.\\PhysicalDrive0")) << AllBodies();
  EXPECT_TRUE(TraceHas("Machine prepared and will be rebooted"));
  ASSERT_EQ(::Reboot(), 0);
  {
    State state(kStateFileName);
    ASSERT_EQ(state.Load(), 0);
    EXPECT_EQ(state.prebootTestsState, kDeployed);
    EXPECT_EQ(state.defragStartType, static_cast<std::int32_t>(startType));
    ASSERT_TRUE(state.precheckDataLocation.has_value());
    EXPECT_EQ(Std(*state.precheckDataLocation), u"C:\\ProgramData\\compat_probe");
    // The first run's report waits in the state for the last run.
    EXPECT_FALSE(state.report.information().empty());
  }
  EXPECT_EQ(DefragmenterStartType(), 4u);
  EXPECT_NE(Sector0(), before.sector0);
  EXPECT_EQ(ProgramDataFolderListing().find("not found"), std::string::npos) << ProgramDataFolderListing();

  BootMachine(R"({"issues": ["MOUSE"], "tokens": [{"result": "FAILED", "name": "Token 1"}]})");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(prebootSummaries_.back().rfind("pre-boot: outcome", 0), 0u) << prebootSummaries_.back();
  ClearLines();

  // Run 2: the outcome into the report, everything removed, another reboot for the report.
  const MainRun second = RunMain();
  ASSERT_EQ(second.code, 0) << AllBodies();
  EXPECT_EQ(second.action, kReboot);
  ASSERT_EQ(second.report.issues().size(), 1u);
  EXPECT_EQ(second.report.issues()[0].level, Report::kMinor) << "the mouse issue";
  for (const char* step : {"RemoveFromAutorun() finished", "RemovePreboot() finished",
                           "RemoveDirectoryIfExists() finished", "RestoreDefragmenter() finished",
                           "SavePrebootState() finished", "ClearReport() finished"}) {
    EXPECT_TRUE(TraceHas(std::string("), result code is 0x00000000 ") + step)) << step;
  }
  ASSERT_EQ(::Reboot(), 0);
  {
    State state(kStateFileName);
    ASSERT_EQ(state.Load(), 0);
    EXPECT_EQ(state.prebootTestsState, kLogsCollected);
    EXPECT_FALSE(state.defragStartType.has_value());
  }

  // What the removal left, judged by the disk tools with nothing of the stack attached.
  ExpectAsBefore(before);
  EXPECT_NE(ProgramDataFolderListing().find("not found"), std::string::npos) << ProgramDataFolderListing();
  EXPECT_EQ(DefragmenterStartType(), startType);

  // Run 3, on the machine without the pre-boot test: the report of both runs.
  BootMachine(R"({})");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(prebootSummaries_.back().find("pre-boot: outcome"), std::string::npos) << prebootSummaries_.back();
  const MainRun third = RunMain();
  ASSERT_EQ(third.code, 0) << AllBodies();
  EXPECT_EQ(third.action, kWriteReport);
  EXPECT_FALSE(platform::sim::PendingReboot().requested);
  EXPECT_FALSE(ReadRunOnce().has_value());
  const auto& issues = third.report.issues();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(Std(issues[0].description),
            u"Pointer devices such as mouses, touchpads, touchscreens etc. do not work in preboot environment.");
  ASSERT_EQ(third.report.tokens().size(), 1u);
  bool modelLine = false;
  for (const auto& line : third.report.information()) modelLine = modelLine || Std(line).rfind(u"Model: ", 0) == 0;
  EXPECT_TRUE(modelLine) << "the first run's information lines";
  State state(kStateFileName);
  ASSERT_EQ(state.Load(), 0);
  EXPECT_EQ(state.prebootTestsState, kNotDeployed);
}

// Two disks made alike; the boot files (the EFI system partition, or the active partition)
// are read from one and Windows (C:) lives on the other. The support test names both and
// rules encryption out, so the first run ends after the user-mode tests: nothing deployed,
// nothing asked.
class TwoDiskProgramTest : public ProgramCycleTest {
 protected:
  // The made one-disk machine again, for the next case.
  void RemakeMachine() {
    platform::sim::UnloadMachine();
    std::filesystem::remove_all(root_ / "made");
    std::filesystem::path source;
    ASSERT_EQ(tools::machine_maker::MadeOnce(GetParam(), DiskSize(GetParam()), source), "");
    ASSERT_EQ(tools::machine_maker::CopyMachine(source, root_ / "made"), "");
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "made"), "");
    Reboot();
  }

  // Disk 1 is a copy of the made boot disk with its own identity and volume names; C: moves
  // to `systemDisk`, and the firmware's boot device is the first volume of `bootDisk`.
  void AddSecondDisk(int bootDisk, int systemDisk) {
    std::filesystem::path source;
    ASSERT_EQ(tools::machine_maker::MadeOnce(GetParam(), DiskSize(GetParam()), source), "");
    const std::string second = (root_ / "made" / "disks" / "disk1.img").string();
    platform::sim::DetachStorage();
    auto copied = tools::machine_maker::RunTool({"cp", "--sparse=always", (source / "disks" / "disk0.img").string(), second});
    ASSERT_EQ(copied.exit_code, 0) << copied.output;
    const auto identity = Uefi() ? tools::machine_maker::RunTool({"sgdisk", "-G", second})
                                 : tools::machine_maker::RunTool({"sfdisk", "--disk-id", second, "0x5eca0d01"});
    ASSERT_EQ(identity.exit_code, 0) << identity.output;

    {
      auto machine = platform::sim::AcquireMachine();
      auto& disks = machine->Tree().get_child("disks");
      platform::sim::Description disk1 = disks.front().second;
      disk1.put("image", "disks/disk1.img");
      disk1.put("serial", "SIM0000000000002");
      disk1.put("interface_id", "4&2b3a4c5d&0&000001");
      int volumesPerDisk = 0;
      for (auto& [unused, volume] : disk1.get_child("volumes")) {
        volume.put("guid", "{5eca0d01-0000-0000-0000-00000000000" + volume.get<std::string>("partition") + "}");
        ++volumesPerDisk;
      }
      disks.push_back({"", disk1});
      int number = 0;
      for (auto& [unused, disk] : disks) {
        for (auto& [unused2, volume] : disk.get_child("volumes")) {
          if (number != systemDisk) volume.erase("mount_points");
        }
        ++number;
      }
      // The partition the firmware booted from is the first volume of its disk.
      SetBootDevice(machine->Tree(), "\\Device\\HarddiskVolume" + std::to_string(1 + bootDisk * volumesPerDisk));
      ASSERT_TRUE(machine->Save());
    }
    Reboot();
  }
};

TEST_P(TwoDiskProgramTest, BootAndSystemFilesOnDifferentDisksEndTheFirstRunWithTheFatalIssue) {
  const struct {
    int bootDisk;
    int systemDisk;
    const char16_t* issue;
  } cases[] = {
      {0, 1, u"Boot files located on disk \\\\.\\PhysicalDrive0 but system files located on disk \\\\.\\PhysicalDrive1"},
      {1, 0, u"Boot files located on disk \\\\.\\PhysicalDrive1 but system files located on disk \\\\.\\PhysicalDrive0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bootDisk);
    AddSecondDisk(c.bootDisk, c.systemDisk);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::uint8_t> sector0 = Sector0();
    ClearLines();
    const MainRun run = RunMain();
    ASSERT_EQ(run.code, 0) << AllBodies();
    EXPECT_EQ(run.action, kWriteReport);
    ASSERT_EQ(run.report.issues().size(), 1u) << AllBodies();
    EXPECT_EQ(run.report.issues()[0].level, Report::kFatal);
    EXPECT_EQ(Std(run.report.issues()[0].description), c.issue);
    EXPECT_TRUE(TraceHas("Boot disk number: " + std::to_string(c.bootDisk)));
    EXPECT_FALSE(TraceHas("Checking for disk encryption support on disk"));
    EXPECT_TRUE(TraceHas("Fatal issues found during user mode tests, skipping preboot tests."));
    EXPECT_FALSE(TraceHas("DoesUserWantToRunPrebootTests"));
    EXPECT_FALSE(TraceHas("Deploying preboot"));
    EXPECT_FALSE(platform::sim::PendingReboot().requested);
    EXPECT_EQ(Sector0(), sector0);
    State state(kStateFileName);
    ASSERT_EQ(state.Load(), 0);
    EXPECT_EQ(state.prebootTestsState, kNotDeployed);

    RemakeMachine();
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, TwoDiskProgramTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

INSTANTIATE_TEST_SUITE_P(Profiles, ProgramCycleTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing
