// The two-phase update of a boot disk and a secondary disk under the simulated encryption
// driver, judged on the images: initiate then complete leaves the new instance only,
// initiate then rollback the old one only; the ESP by mtools, the volumes by fsck.fat, the
// metadata and audit logs reopened.
#include <gtest/gtest.h>

#include <algorithm>

#include "endpoint/stream_sets/stream_sets.h"
#include "mbr/mbr_layout.h"
#include "platform/sim_encryption_driver.h"
#include "update_machine_fixture.h"

namespace fde::endpoint::update::testing {
namespace {

class UpdateCycleTest : public UpdateMachineTest {
 protected:
  void SetUp() override {
    UpdateMachineTest::SetUp();
    if (HasFatalFailure()) return;
    LayOldInstances();
    if (HasFatalFailure()) return;
    espBefore_ = EspTree();
    ASSERT_FALSE(espBefore_.empty());
    ASSERT_EQ(Folders(espBefore_, "EFI/Quintavel/FDE"), (std::set<std::string>{"winboot", kOldVersionText}));
    updater_ = MakeUpdater();
    ASSERT_EQ(updater_->AcquireFdeManagementLock(), 0) << AllBodies();
    bool locked = false;
    ASSERT_EQ(updater_->IsFdeManagementLocked(locked), 0);
    ASSERT_TRUE(locked);
  }

  // Initiate, with both instances on the disks afterwards; returns the new instances' tags
  // (boot disk first).
  std::vector<mbr::DiskTag> InitiateBoth(bool useProxyLoader) {
    UpdateStatusList statuses;
    EXPECT_EQ(updater_->Initiate(useProxyLoader, statuses), 0) << AllBodies();
    EXPECT_EQ(statuses.size(), 2u);
    for (const DiskUpdateStatus& status : statuses) EXPECT_EQ(status.lastResult, 0);
    // Secondary disks first, the boot disk last.
    const std::string all = AllBodies();
    EXPECT_LT(all.find("fde::endpoint::update::SecondaryDiskUpdater::Initiate"),
              all.find("fde::endpoint::update::BootDiskUpdater::Initiate"));
    EXPECT_EQ(DriverBaseState(0), 9u);
    EXPECT_EQ(DriverBaseState(1), 8u);
    EXPECT_EQ(authentication_->calls, 2);
    EXPECT_TRUE(authentication_->keyWasEmpty);

    // Both loader folders in the ESP, the old one untouched.
    const auto esp = EspTree();
    EXPECT_EQ(Folders(esp, "EFI/Quintavel/FDE"), (std::set<std::string>{"winboot", kOldVersionText, CurrentVersionText()}));
    // The proxy loader goes only where it was asked for.
    EXPECT_EQ(esp.count("EFI/Quintavel/FDE/" + CurrentVersionText() + "/fde_ld2.efi"), useProxyLoader ? 1u : 0u);
    for (const auto& [path, contents] : espBefore_) {
      if (path.find(std::string("/") + kOldVersionText + "/") != std::string::npos) {
        EXPECT_EQ(esp.count(path) ? esp.at(path) : "<gone>", contents) << path;
      }
    }
    // Both instances' files on each disk.
    EXPECT_GT(FilesOfVersion(deployment_support::testing::kDataFolder, kOldVersionText), 0u);
    EXPECT_GT(FilesOfVersion(deployment_support::testing::kDataFolder, CurrentVersionText()), 0u);
    EXPECT_GT(FilesOfVersion(kSecondaryFolder, kOldVersionText), 0u);
    EXPECT_GT(FilesOfVersion(kSecondaryFolder, CurrentVersionText()), 0u);

    // The new metadata: same disk ids, another location, the stored data carried over.
    EXPECT_EQ(metadata_->createdTags.size(), 2u);
    std::vector<mbr::DiskTag> tags(2);
    for (const mbr::DiskTag& tag : metadata_->createdTags) {
      const std::uint32_t number = tag.GetDiskId() == kBootDiskId ? 0 : 1;
      EXPECT_EQ(tag.GetDiskId(), number == 0 ? kBootDiskId : kSecondaryDiskId);
      tags[number] = tag;
    }
    for (std::uint32_t number : {0u, 1u}) {
      auto old = OpenMetadataOf(number);
      mbr::DiskTag oldTag;
      if (!old || old->GetDiskTag(oldTag) < 0) {
        ADD_FAILURE() << "old metadata of disk " << number;
        continue;
      }
      EXPECT_FALSE(oldTag.GetMetafileLocation() == tags[number].GetMetafileLocation());
      ExpectStored(*old, Stored(number), false);
      auto created = OpenMetadataOf(number, &tags[number]);
      if (!created) continue;
      ExpectStored(*created, Stored(number), true);
      ExpectAuditLog(number, *created);
      // The new custom MBR carries the new tag and operation mode 1.
      std::vector<std::uint8_t> customMbr;
      EXPECT_EQ(created->GetBackupMbr(customMbr), 0);
      if (customMbr.size() >= mbr::kMbrSize) {
        EXPECT_TRUE(std::equal(tags[number].bytes().begin(), tags[number].bytes().end(),
                               customMbr.begin() + mbr::kLayoutOffset));
        EXPECT_EQ(customMbr[mbr::kLayoutOffset + mbr::kOperationModeOffset], 1);
      } else {
        ADD_FAILURE() << "custom MBR of " << customMbr.size() << " bytes";
      }
    }
    EXPECT_EQ(CheckFat(VolumeOffset()).exit_code, 0);
    EXPECT_EQ(CheckFat(kEspOffset).exit_code, 0);
    EXPECT_EQ(CheckSecondaryFat().exit_code, 0);
    return tags;
  }

  // The new instance's audit log opens and holds the old log's events.
  void ExpectAuditLog(std::uint32_t number, metadata::IMetadata& created) {
    Opened opened = Open(number);
    std::shared_ptr<streams::ISectorStream> stream;
    ASSERT_EQ(drivers::helpers::CreateAlignedDiskStream(opened.disk.disk, tracer(), stream), 0);
    std::shared_ptr<streams::ISectorStream> log;
    ASSERT_EQ(metadata::OpenAuditlogStreamSet(stream, created, log), 0);
    std::uint32_t major = 0;
    std::uint32_t isCurrent = 0;
    EXPECT_EQ(dependencies_.auditSubsystem->RecognizeVersion(*log, &major, &isCurrent), 0) << AllBodies();
    EXPECT_EQ(isCurrent, 1u);
  }

  std::size_t Count(const std::string& text) {
    std::size_t count = 0;
    for (const std::string& body : Bodies()) count += body.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  std::map<std::string, std::string> espBefore_;
  std::shared_ptr<update::Updater> updater_;
};

TEST_F(UpdateCycleTest, InitiateThenCompleteKeepsOnlyTheNewInstance) {
  const std::vector<mbr::DiskTag> tags = InitiateBoth(false);
  if (HasFailure()) return;
  // The test boot of the new pre-boot environment passed.
  ASSERT_EQ(platform::sim::EndEncryptionDriverUpdateTestBoot(1, true), "");
  EXPECT_EQ(DriverBaseState(0), 10u);
  ClearLines();
  UpdateStatusList statuses;
  ASSERT_EQ(updater_->Complete(statuses), 0) << AllBodies();
  ASSERT_EQ(statuses.size(), 2u);
  const std::string all = AllBodies();
  EXPECT_LT(all.find("fde::endpoint::update::BootDiskUpdater::Complete"),
            all.find("fde::endpoint::update::SecondaryDiskUpdater::Complete"));
  EXPECT_TRUE(TraceHas("Update completed for boot disk"));
  EXPECT_EQ(Count("fde::boot::impl::BootSubsystem::CommitUpdate()\tBEGIN"), 1u) << "the secondary disk's is not";
  EXPECT_EQ(DriverBaseState(0), 5u);
  EXPECT_EQ(DriverBaseState(1), 5u);

  const auto esp = EspTree();
  EXPECT_EQ(Folders(esp, "EFI/Quintavel/FDE"), (std::set<std::string>{"winboot", CurrentVersionText()}));
  EXPECT_EQ(FilesOfVersion(deployment_support::testing::kDataFolder, kOldVersionText), 0u);
  EXPECT_GT(FilesOfVersion(deployment_support::testing::kDataFolder, CurrentVersionText()), 0u);
  EXPECT_EQ(FilesOfVersion(kSecondaryFolder, kOldVersionText), 0u);
  EXPECT_GT(FilesOfVersion(kSecondaryFolder, CurrentVersionText()), 0u);
  for (std::uint32_t number : {0u, 1u}) {
    auto created = OpenMetadataOf(number, &tags[number]);
    ASSERT_TRUE(created);
    ExpectStored(*created, Stored(number), true);
  }
  EXPECT_EQ(CheckFat(VolumeOffset()).exit_code, 0);
  EXPECT_EQ(CheckFat(kEspOffset).exit_code, 0);
  EXPECT_EQ(CheckSecondaryFat().exit_code, 0);

  // A second completion finds both disks done at the target version: nothing to do.
  ClearLines();
  EXPECT_EQ(updater_->Complete(statuses), 0) << AllBodies();
  EXPECT_TRUE(TraceHas("update for this disk already completed (or not started), skipping"));
}

TEST_F(UpdateCycleTest, InitiateThenRollbackKeepsOnlyTheOldInstance) {
  InitiateBoth(true);
  if (HasFailure()) return;
  ClearLines();
  UpdateStatusList statuses;
  ASSERT_EQ(updater_->Rollback(statuses), 0) << AllBodies();
  ASSERT_EQ(statuses.size(), 2u);
  const std::string all = AllBodies();
  EXPECT_LT(all.find("fde::endpoint::update::BootDiskUpdater::Rollback"),
            all.find("fde::endpoint::update::SecondaryDiskUpdater::Rollback"));
  EXPECT_TRUE(TraceHas("Rollback completed for boot disk"));
  EXPECT_EQ(Count("fde::boot::impl::BootSubsystem::RollbackUpdate()\tBEGIN"), 1u) << "the secondary disk's is not";
  EXPECT_EQ(DriverBaseState(0), 5u);
  EXPECT_EQ(DriverBaseState(1), 5u);

  // The ESP is byte for byte what it was before the update.
  EXPECT_EQ(EspTree(), espBefore_);
  EXPECT_GT(FilesOfVersion(deployment_support::testing::kDataFolder, kOldVersionText), 0u);
  EXPECT_EQ(FilesOfVersion(deployment_support::testing::kDataFolder, CurrentVersionText()), 0u);
  EXPECT_GT(FilesOfVersion(kSecondaryFolder, kOldVersionText), 0u);
  EXPECT_EQ(FilesOfVersion(kSecondaryFolder, CurrentVersionText()), 0u);
  for (std::uint32_t number : {0u, 1u}) {
    auto old = OpenMetadataOf(number);
    ASSERT_TRUE(old);
    ExpectStored(*old, Stored(number), false);
  }
  EXPECT_EQ(CheckFat(VolumeOffset()).exit_code, 0);
  EXPECT_EQ(CheckFat(kEspOffset).exit_code, 0);
  EXPECT_EQ(CheckSecondaryFat().exit_code, 0);
}

class UpdateFromInstanceWithoutAuditLogTest : public UpdateCycleTest {
 protected:
  UpdateFromInstanceWithoutAuditLogTest() { secondaryWithoutAuditLog_ = true; }
};

TEST_F(UpdateFromInstanceWithoutAuditLogTest, InitiateStartsAFreshAuditLog) {
  // The new instance's audit log is checked for both disks by the initiation itself.
  InitiateBoth(false);
  EXPECT_TRUE(TraceHas("audit log successfully created"));
  EXPECT_TRUE(TraceHas("audit log successfully migrated")) << "the boot disk's own log is carried over";
}

}  // namespace
}  // namespace fde::endpoint::update::testing
