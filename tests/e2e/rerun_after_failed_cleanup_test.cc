// A failed cleanup sets the state back to 0, so the next ordinary start of the program begins
// a fresh pre-check on a disk that still carries the earlier test. Nothing may be deployed
// over those remains: a second deployment would keep the test's boot code as the "original"
// to give back, and no later removal could give the machine its own back. The fresh run must
// leave the remains exactly as the failed cleanup left them, report the failure again, and
// keep what the cleanup after the repair needs. The same holds for a program started without
// the earlier state file (a fresh copy in another folder): then the disk alone must refuse.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "damaged_deployment.h"

namespace compat_probe::e2e {
namespace {

constexpr const char* kInternalError = "Internal error occurred during compatibility check.";
constexpr const char* kWindowsStarted = "Windows started";

class RerunAfterFailedCleanupTest : public DamagedDeploymentTest {};

TEST_P(RerunAfterFailedCleanupTest, FreshPrecheckDeploysNothingOverTheRemains) {
  const struct {
    DamageKind kind;
    bool stateKept;  // false: the program starts without the failed run's state file
  } cases[] = {
      {DamageKind::kMetadata, true},
      {DamageKind::kMetadata, false},
  };
  for (const auto& [kind, stateKept] : cases) {
    SCOPED_TRACE(std::string(DamageName(kind)) + (stateKept ? "" : ", state file lost"));
    NewMachine();
    const std::string defragmenter = DefragmenterStartType();
    const DiskSnapshot before = Snapshot();
    std::vector<Damage> damages;
    // On BIOS the pre-boot chains to the original sector 0 in the metadata: damaged before the
    // test boot, the machine would start nothing (FailedCleanupTest), so there it is damaged
    // after the test boot, while Windows runs.
    const auto damage = [&] { damages = DamageDeployment(kind); };
    const ProgramRun second = Uefi() ? DeployDamageAndBoot(damage) : DeployBootAndDamage(damage);
    ExpectFailedCleanupKeptEverything(second, before);
    ASSERT_EQ(PrebootTestsState(), 0);
    const DiskSnapshot remains = Snapshot();

    // The administrator starts the program again and agrees to the pre-boot tests.
    if (!stateKept) std::filesystem::remove(ProgramFolder() / "compat_probe.state");
    AnswerQuestion(true);
    const ProgramRun rerun = RunProgram();
    EXPECT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_FALSE(RebootRequested());
    EXPECT_FALSE(RunOnceValue().has_value());
    EXPECT_EQ(PrebootTestsState(), 0);
    EXPECT_NE(rerun.report.find(kInternalError), std::string::npos) << rerun.report;
    EXPECT_NE(rerun.report.find(kFailedCleanup), std::string::npos) << rerun.report;
    EXPECT_TRUE(DataFolderPresent());
    EXPECT_EQ(DefragmenterStartType(), "4");
    if (stateKept) {
      EXPECT_TRUE(StateKeepsDefragmenterSetting());
    }
    ExpectDiskAsBefore(remains);
    if (Uefi()) {
      const BootResult boot = Boot();
      EXPECT_NE(boot.output.find(kWindowsStarted), std::string::npos) << boot.output;
      EXPECT_FALSE(boot.run.has_value()) << boot.output;
    } else {
      // The encryption MBR stays, and the metadata behind it is what the damage left.
      BootToNoOperatingSystem();
    }

    // Once the damage is repaired, "--cleanup" gives the machine back as it was before the
    // first run, the defragmenter's own setting included (which only the lost state file
    // knew, when it was lost).
    Repair(damages);
    const ProgramRun repaired = RunProgram({"--cleanup"});
    EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
    EXPECT_NE(repaired.output.find(kCleanupCompleted), std::string::npos) << repaired.output;
    if (stateKept) {
      EXPECT_EQ(DefragmenterStartType(), defragmenter);
    }
    ExpectDiskAsBefore(before);
    EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
    const BootResult boot = Boot();
    EXPECT_NE(boot.output.find(kWindowsStarted), std::string::npos) << boot.output;
    EXPECT_FALSE(boot.run.has_value()) << boot.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, RerunAfterFailedCleanupTest,
                         ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr), ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
