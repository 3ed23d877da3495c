// The pre-boot test comes off the disk whatever of it cannot be read: the boot log the test
// boot wrote, damaged before run 2, leaves the results unknown, and a damaged pre-boot image
// hides which loader layout it used. Where Windows still starts, run 2 removes the test without
// the administrator's "--cleanup"; where the damage leaves the machine starting nothing,
// "--cleanup" does. Either gives the disk back as it was before run 1.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damaged_deployment.h"
#include "test_boot_readback.h"

namespace compat_probe::e2e {
namespace {

constexpr const char* kInternalError = "Internal error occurred during compatibility check.";

using UnreadableTestResultsTest = DamagedDeploymentTest;

// The first 4 KiB of the boot log overwritten after the test boot wrote it: run 2 cannot read
// the results and says so, but the removal needs the metadata and the staged copies, not the
// log.
TEST_P(UnreadableTestResultsTest, DamagedBootLogStillLetsRunTwoRemoveTheTest) {
  const std::string defragmenter = DefragmenterStartType();
  const DiskSnapshot before = Snapshot();
  // Run 2 is the entry that the test boot would have started.
  const ProgramRun second = DeployBootAndDamage([&] {
    std::uint64_t log = 0;
    ASSERT_EQ(LocateBootLog(Image(), log), "");
    Overwrite(log, 4096);
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.log.find("Failed to get preboot test status"), std::string::npos);
  EXPECT_NE(second.report.find(kInternalError), std::string::npos) << second.report;
  EXPECT_EQ(second.report.find(kFailedCleanup), std::string::npos) << second.report;
  ExpectMachineAsBefore(before, defragmenter);
}

// The pre-boot image's first 4 KiB overwritten after run 1, before the test boot. On UEFI the
// FDE loader still chains to the staged Windows boot manager, and run 2 removes the test: the
// image's version cannot be told, and the ESP's staged copies say which loader layout to take
// back. On BIOS the encryption MBR's code cannot load the pre-boot, so the machine starts
// nothing; the administrator's "--cleanup" removes the test, which BIOS never reads the image
// for.
TEST_P(UnreadableTestResultsTest, DamagedPrebootImageStillComesOffTheDisk) {
  const std::string defragmenter = DefragmenterStartType();
  const DiskSnapshot before = Snapshot();
  if (Uefi()) {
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
  } else {
    DeployTest();
    DamageDeployment(DamageKind::kPrebootImage);
    const std::string boot = BootToNoOperatingSystem();
    EXPECT_NE(boot.find("cannot load the pre-boot: no version 6 image header"), std::string::npos) << boot;
    EXPECT_EQ(PrebootTestsState(), 2);
    ExpectCleanupGivesTheMachineBack(before, defragmenter);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, UnreadableTestResultsTest,
                         ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr), ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
