// A pre-boot test deployment through the precheck drivers on a uefi-gpt machine, across a
// reboot, and its removal, judged by the disk tools.
#include <gtest/gtest.h>

#include "drivers/facade/source/interfaces/result_codes.h"
#include "drivers_fixture.h"

namespace fde::drivers::testing {
namespace {

namespace sm = state_machine;

using EndToEndTest = DriversMachineTest;

// Deploys the test boot on the boot disk, reboots, reads back how each test boot flags value is
// reported, then stores a passed outcome and removes the deployment; sector 0, the partition
// tables and the volume check must end as they began.
TEST_F(EndToEndTest, DeployRebootReadTheOutcomeAndRemove) {
  const std::string tablesBefore = PartitionTables();
  metadata::UnencryptedAreas areas;
  {
    // The disk lives in this inner block, so it is released before Reboot().
    std::shared_ptr<IDisk> disk;
    ASSERT_EQ(drivers_->OpenDisk(String(kBootDiskName), disk), 0) << AllBodies();
    EXPECT_EQ(BaseState(*disk), sm::base_state::NotEncrypted);
    AreaInfoList files;
    MakeAreas(areas, files);
    // A fatal failure inside MakeAreas ends only that helper, so the test has to check for it
    // here.
    ASSERT_FALSE(HasFatalFailure());
    // Without the areas, DeployTestBoot is refused and nothing is written.
    EXPECT_LT(disk->DeployPrebootTest(EncryptionMbr(areas)), 0);
    EXPECT_EQ(RawBytes(0, 512), originalMbr_);

    ASSERT_EQ(disk->SetPrimaryUnencryptedAreas(areas, files), 0) << AllBodies();
    EXPECT_EQ(RuntimeState(*disk), sm::runtime_state::RuntimeEncryptionReady);
    EXPECT_TRUE(AreasInfoExists());
    CreateMetadata(disk, areas);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(disk->DeployPrebootTest(EncryptionMbr(areas)), 0) << AllBodies();
    EXPECT_EQ(BaseState(*disk), sm::base_state::TestBootDeployed);
    EXPECT_EQ(RuntimeState(*disk), sm::runtime_state::RuntimePrebootCompatibilityCheckDeployed);
  }
  Reboot();
  ASSERT_FALSE(HasFatalFailure());

  std::shared_ptr<IDriver> driver;
  ASSERT_EQ(drivers_->OpenDriverGlobalFunctions(driver), 0);
  DiskId managed{};
  ASSERT_EQ(driver->GetManagedBootDiskId(managed), 0) << AllBodies();
  EXPECT_EQ(managed, PrecheckBootDiskId);

  // Each row gives the flags to write, the expected open result, and the base state, status and
  // flags read back. For example, flags 3 opens as TestBootSuccesfullyPassed with Succeeded and
  // reads back as 1, while flags 5 fails the open with kInvalidState.
  const struct {
    std::uint32_t flags;
    ulo::ResultCode open;
    std::uint32_t base;
    PrebootCompatibilityStatus status;
    std::uint32_t flagsAfter;
  } cases[] = {
      {0, 0, sm::base_state::TestBootDeployed, Pending, 0},
      {1, 0, sm::base_state::TestBootSuccesfullyPassed, Succeeded, 1},
      {2, 0, sm::base_state::TestBootFailed, Failed, 2},
      {3, 0, sm::base_state::TestBootSuccesfullyPassed, Succeeded, 1},
      {5, ulo::result::kInvalidState, 0, Invalid, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    {
      std::shared_ptr<IDisk> disk;
      // The flags are written through a disk object that is released at the end of this block, so
      // helpers::OpenDisk reads them from a fresh open.
      ASSERT_EQ(drivers_->OpenDisk(PrecheckBootDiskId, disk), 0) << AllBodies();
      SetTestBootFlags(disk, c.flags);
    }
    helpers::OpenedDisk opened;
    DiskPassport passport;
    ASSERT_EQ(helpers::OpenDisk(PrecheckBootDiskId, *drivers_, opened, passport), c.open) << AllBodies();
    // When the open is expected to fail, the remaining checks are skipped; that leaves flags 5 on
    // the disk for the block below to replace.
    if (c.open < 0) continue;
    EXPECT_EQ(passport.state->impl()->GetBaseState(), c.base);
    PrebootCompatibilityStatus status = Invalid;
    helpers::GetPrebootCompatibilityStatus(status, passport);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(TestBootFlags(opened.disk), c.flagsAfter);
  }
  Reboot();
  ASSERT_FALSE(HasFatalFailure());
  {
    // Flags 5 leave the disk unopenable: put back the outcome of a passed test through a
    // stream that routes the areas to their files, as the precheck disk's does.
    FileBasedSectorStream stream(String(kDataFolder), disk_);
    ASSERT_EQ(stream.Initialize(), 0);
    std::shared_ptr<metadata::IMetadata> opened;
    // The deleter does nothing because the stream lives on the stack; opened is declared after it,
    // so opened is destroyed first.
    std::shared_ptr<streams::ISectorStream> shared(&stream, [](streams::ISectorStream*) {});
    ASSERT_EQ(metadata_->Open(shared, &opened), 0) << AllBodies();
    // Per the table, flags 1 reopens as TestBootSuccesfullyPassed.
    ASSERT_EQ(opened->SetTestBootFlags(1), 0);
  }
  std::shared_ptr<IDisk> disk;
  ASSERT_EQ(drivers_->OpenDisk(PrecheckBootDiskId, disk), 0) << AllBodies();
  EXPECT_EQ(BaseState(*disk), sm::base_state::TestBootSuccesfullyPassed);
  ASSERT_EQ(disk->ConvertDiskToUnmanagedState(Request(originalMbr_)), 0) << AllBodies();
  EXPECT_EQ(BaseState(*disk), sm::base_state::NotEncrypted);
  EXPECT_FALSE(AreasInfoExists());
  // The disk object is released before the driver is asked again for the managed boot disk.
  disk.reset();
  DiskId none{};
  EXPECT_EQ(driver->GetManagedBootDiskId(none), fde::drivers::kManagedBootDiskNotFound);
  EXPECT_EQ(drivers_->OpenDisk(PrecheckBootDiskId, disk), ulo::result::kNotFound);

  EXPECT_EQ(RawBytes(0, 512), originalMbr_);
  EXPECT_EQ(PartitionTables(), tablesBefore);
  // The text checked here comes from the disk tool run before any change was made.
  EXPECT_NE(tablesBefore.find("No problems found"), std::string::npos) << tablesBefore;
  const auto fsck = CheckVolume();
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

}  // namespace
}  // namespace fde::drivers::testing
