// The pre-boot test comes off the disk whatever of it cannot be read: the boot log the test
// boot wrote, damaged before run 2, leaves the results unknown, and a damaged pre-boot image
// hides which loader layout it used; on both profiles run 2 still removes the test and gives
// the disk back as it was before run 1, without the administrator's "--cleanup".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damaged_deployment.h"
#include "test_boot_readback.h"

namespace compat_probe::e2e {
namespace {

constexpr const char* kInternalError = "Internal error occurred during compatibility check.";

class UnreadableTestResultsTest : public DamagedDeploymentTest {
 protected:
  // After run 1 and the test boot: what the program sees from then on is the same machine
  // with its disk as before run 1, the defragmenter's own setting and nothing of the run.
  void ExpectMachineAsBefore(const DiskSnapshot& before, const std::string& defragmenter) {
    EXPECT_FALSE(RunOnceValue().has_value());
    EXPECT_FALSE(RebootRequested());
    EXPECT_EQ(PrebootTestsState(), 0);
    EXPECT_EQ(DefragmenterStartType(), defragmenter);
    EXPECT_FALSE(DataFolderPresent());
    EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
    ExpectDiskAsBefore(before);
  }
};

// The first 4 KiB of the boot log overwritten after the test boot wrote it: run 2 cannot read
// the results and says so, but the removal needs the metadata and the staged copies, not the
// log.
TEST_P(UnreadableTestResultsTest, DamagedBootLogStillLetsRunTwoRemoveTheTest) {
  const std::string defragmenter = DefragmenterStartType();
  const DiskSnapshot before = Snapshot();
  AnswerQuestion(true);
  const ProgramRun first = RunProgram();
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_EQ(PrebootTestsState(), 2);
  const std::string boot = BootWithoutEntry();
  EXPECT_NE(boot.find("pre-boot: outcome passed"), std::string::npos) << boot;
  std::uint64_t log = 0;
  ASSERT_EQ(LocateBootLog(Image(), log), "");
  Overwrite(log, 4096);

  // The entry that the test boot would have started: run 2.
  const ProgramRun second = RunProgram();
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.log.find("Failed to get preboot test status"), std::string::npos);
  EXPECT_NE(second.report.find(kInternalError), std::string::npos) << second.report;
  EXPECT_EQ(second.report.find(kFailedCleanup), std::string::npos) << second.report;
  ExpectMachineAsBefore(before, defragmenter);
}

// The pre-boot image's first 4 KiB overwritten after run 1: BIOS never reads the image to
// remove the test; on UEFI the image's version cannot be told, and the ESP's staged copies say
// which loader layout to take back.
TEST_P(UnreadableTestResultsTest, DamagedPrebootImageStillLetsRunTwoRemoveTheTest) {
  const std::string defragmenter = DefragmenterStartType();
  const DiskSnapshot before = Snapshot();
  const ProgramRun second = DeployDamageAndBoot([&] { DamageDeployment(DamageKind::kPrebootImage); });
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(second.report.find(kFailedCleanup), std::string::npos) << second.report;
  if (second.report.empty()) {
    // The results were read: run 3 after the second reboot writes the report.
    const BootResult third = Boot();
    ASSERT_TRUE(third.run.has_value()) << third.output;
    EXPECT_EQ(third.run->report.find(kFailedCleanup), std::string::npos) << third.run->report;
  }
  ExpectMachineAsBefore(before, defragmenter);
}

INSTANTIATE_TEST_SUITE_P(Profiles, UnreadableTestResultsTest,
                         ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr), ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
