// Phases the updater refuses before any disk changes, the management lock through the
// driver's maintenance flag, and the boot disk's pre-boot compatibility status.
#include <gtest/gtest.h>

#include <tuple>

#include "drivers/facade/source/test_support/driver_mocks.h"
#include "endpoint/common/result_codes.h"
#include "update_machine_fixture.h"

namespace fde::endpoint::update::testing {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;


// The support check with the boot disk rejected (reason 3), the other disks as they are.
class BootDiskRejectingSupport final : public IDiskEncryptionSupport {
 public:
  // Keeps the real support check and forwards every call that is not for the boot disk.
  explicit BootDiskRejectingSupport(std::shared_ptr<IDiskEncryptionSupport> real) : real_(std::move(real)) {}
  ulo::ResultCode IsDiskEncryptionSupported(std::uint32_t diskType,
                                            const std::shared_ptr<system::storage::DiskObject>& disk,
                                            const std::shared_ptr<system::storage::IStorage>& storage,
                                            bool allowFileBackedVirtualDisk, std::uint32_t& reason) noexcept override {
    if (diskType == kDiskTypeBoot) {
      // The result the test later finds as the boot disk's lastResult (1).
      reason = 3;
      return 1;
    }
    return real_->IsDiskEncryptionSupported(diskType, disk, storage, allowFileBackedVirtualDisk, reason);
  }

 private:
  std::shared_ptr<IDiskEncryptionSupport> real_;
};

class UpdaterRefusalsTest : public UpdateMachineTest {};

// Each case runs each of its phases on a freshly written driver section and a new updater, then
// checks the phase failed with the expected code and changed no disk, folder or authentication.
TEST_F(UpdaterRefusalsTest, PhasesRefusedBeforeAnyDiskChanges) {
  using Phase = ulo::ResultCode (*)(Updater&, UpdateStatusList&);
  // Capture-less lambdas convert to the Phase function pointer, letting the three phases share one
  // table; Initiate gets false.
  const Phase initiate = [](Updater& u, UpdateStatusList& s) { return u.Initiate(false, s); };
  const Phase complete = [](Updater& u, UpdateStatusList& s) { return u.Complete(s); };
  const Phase rollback = [](Updater& u, UpdateStatusList& s) { return u.Rollback(s); };
  const ulo::Version newer{11, 19, 0, 0};
  // The "current" disks carry this version, and the "all skipped" case expects both of them to be
  // skipped at initiate.
  const ulo::Version target = ulo::GetProductVersion();
  // lock says whether the lock is acquired before the phase, rejectBootDisk swaps in
  // BootDiskRejectingSupport, and text is a message the trace must hold.
  struct Case {
    const char* what;
    DiskDriverState boot;
    DiskDriverState secondary;
    bool lock;
    bool rejectBootDisk;
    // Each phase with the boot disk's base state it meets (one it accepts on its own).
    std::vector<std::tuple<Phase, std::uint32_t, ulo::ResultCode>> phases;
    const char* text;
  };
  DiskDriverState contoso;
  // A creator text other than the target's default one, which the common check refuses.
  contoso.creatorText = "Contoso";
  DiskDriverState downgrade;
  // Above the product version, so the common check refuses it as a downgrade.
  downgrade.creator = newer;
  DiskDriverState current;
  current.creator = target;
  const std::vector<Case> cases = {
      {"lock missing", {}, {}, false, false,
       {{initiate, 5, fde::endpoint::kManagementLockNotSet}, {complete, 10, fde::endpoint::kManagementLockNotSet}, {rollback, 9, fde::endpoint::kManagementLockNotSet}},
       "management lock is not set"},
      {"other creator", {}, contoso, true, false,
       {{initiate, 5, fde::endpoint::kCreatorDoesNotAllowUpdate}, {complete, 10, fde::endpoint::kCreatorDoesNotAllowUpdate}, {rollback, 9, fde::endpoint::kCreatorDoesNotAllowUpdate}},
       "expected metadata tag [], got [Contoso], tags should be same"},
      // A boot disk refused while it is enumerated is not found as the boot disk.
      {"boot disk of another creator", contoso, {}, true, false,
       {{initiate, 5, ulo::result::kInvalidState}, {complete, 10, ulo::result::kInvalidState}, {rollback, 9, ulo::result::kInvalidState}},
       "expected metadata tag [], got [Contoso], tags should be same"},
      {"downgrade", {}, downgrade, true, false,
       {{initiate, 5, fde::endpoint::kCreatorDoesNotAllowUpdate}, {complete, 10, fde::endpoint::kCreatorDoesNotAllowUpdate}, {rollback, 9, fde::endpoint::kCreatorDoesNotAllowUpdate}},
       "cannot update (downgrade) to previous version, current version is [11.19.0.0]"},
      {"all skipped", current, current, true, false, {{initiate, 5, fde::endpoint::kAllDisksSkipped}},
       "Failed to initiate update due to all disks to be updated must be skipped"},
      {"rejected boot disk", {}, {}, true, true, {{initiate, 5, ulo::result::kInvalidState}},
       "Failed to initiate update due to disks that should be upgraded being skipped"},
  };
  // Kept so every case sets the support check afresh and a wrapper from one case never carries
  // into the next.
  const auto realSupport = dependencies_.diskEncryptionSupport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dependencies_.diskEncryptionSupport =
        c.rejectBootDisk ? std::make_shared<BootDiskRejectingSupport>(realSupport) : realSupport;
    for (const auto& [phase, bootBase, expected] : c.phases) {
      // The boot disk's base state comes from the phase row: 5 for initiate, 10 for completion, 9
      // for rollback, each a state that phase accepts, so any refusal comes from the case and not
      // from the state.
      DiskDriverState boot = c.boot;
      boot.base = bootBase;
      // Rewritten before each updater so a phase starts from the case's states, not from what a
      // previous phase left.
      WriteDriverSection(boot, c.secondary);
      auto updater = MakeUpdater();
      if (c.lock) {
        ASSERT_EQ(updater->AcquireFdeManagementLock(), 0) << AllBodies();
      }
      // Drops the lock acquisition's trace, so TraceHas below sees only the phase.
      ClearLines();
      UpdateStatusList statuses;
      // One placeholder entry: the size afterwards tells whether the phase rebuilt the list (one
      // entry per disk, two here) or left it alone.
      ASSERT_EQ(statuses.append(DiskUpdateStatus{}), 0);
      EXPECT_EQ(phase(*updater, statuses), expected) << AllBodies();
      EXPECT_TRUE(TraceHas(c.text)) << AllBodies();
      // Whichever phase ran, its failure is traced under its own name.
      EXPECT_TRUE(TraceHas("Failed to perform `Initiate` operation") ||
                  TraceHas("Failed to perform `Complete` operation") ||
                  TraceHas("Failed to perform `Rollback` operation"));
      // A missing lock is found before any disk is enumerated.
      if (!c.lock) {
        EXPECT_EQ(statuses.size(), 1u) << "a phase refused for the lock leaves the list alone";
        EXPECT_FALSE(TraceHas("DiskEnumerator"));
      } else {
        EXPECT_EQ(statuses.size(), 2u) << "the list is rebuilt once the lock was found";
      }
      // Entry 0 is the boot disk here; its lastResult carries the 1 that BootDiskRejectingSupport
      // returned.
      if (c.rejectBootDisk && statuses.size() == 2) {
        EXPECT_EQ(statuses[0].lastResult, 1) << "the boot disk, rejected by the support check";
      }
      // No disk moved, nothing was created.
      EXPECT_EQ(DriverBaseState(0), bootBase);
      EXPECT_EQ(DriverBaseState(1), 5u);
      // Nothing was written to either folder and authentication was never called.
      EXPECT_EQ(ListFolder(deployment_support::testing::kDataFolder).size(), 0u);
      EXPECT_EQ(ListFolder(kSecondaryFolder).size(), 0u);
      EXPECT_EQ(authentication_->calls, 0);
    }
  }
}

// The lock round trip on one updater goes unlocked, then locked after acquire, then unlocked after
// release.
TEST_F(UpdaterRefusalsTest, ManagementLockAndPrebootCompatibilityStatus) {
  auto updater = MakeUpdater();
  // Seeded true so the first query must write false.
  bool locked = true;
  ASSERT_EQ(updater->IsFdeManagementLocked(locked), 0);
  EXPECT_FALSE(locked);
  ASSERT_EQ(updater->AcquireFdeManagementLock(), 0);
  ASSERT_EQ(updater->IsFdeManagementLocked(locked), 0);
  EXPECT_TRUE(locked);
  ASSERT_EQ(updater->ReleaseFdeManagementLock(), 0);
  ASSERT_EQ(updater->IsFdeManagementLocked(locked), 0);
  EXPECT_FALSE(locked);

  const struct {
    std::uint32_t base;
    drivers::PrebootCompatibilityStatus status;
  } rows[] = {{5, drivers::NotDeployed}, {9, drivers::Pending}, {10, drivers::Succeeded}, {11, drivers::Failed}};
  for (const auto& row : rows) {
    WriteDriverSection(row.base, 5);
    // Seeded Invalid so a call that leaves it unwritten fails the comparison.
    drivers::PrebootCompatibilityStatus status = drivers::Invalid;
    ClearLines();
    ASSERT_EQ(updater->GetPrebootCompatibilityStatus(status), 0) << AllBodies();
    EXPECT_EQ(status, row.status) << row.base;
    // The boot disk ID the fixture writes appears in the trace of each call.
    EXPECT_TRUE(TraceHas("boot disk ID [B0010203-0405-0607-0809-0A0B0C0D0EBB]"));
  }
}

// The lock's value and the driver's failures, against a driver double.
TEST(UpdaterManagementLock, PassesTheValueAndTheDriversFailures) {
  auto driver = std::make_shared<NiceMock<drivers::test::MockDriver>>();
  auto drivers = std::make_shared<NiceMock<drivers::test::MockDriversSubsystem>>();
  // Every driver request gets the same mock driver.
  ON_CALL(*drivers, OpenDriverGlobalFunctions).WillByDefault([&](std::shared_ptr<drivers::IDriver>& out) {
    out = driver;
    return 0;
  });
  EndpointSubsystemDependencies deps;
  deps.driversSubsystem = drivers;
  // Only the drivers subsystem is set, and the target creator info is default.
  Updater updater(deps, TargetCreatorInfo{});
  // Acquire and release pass the same flag value to the driver; the release failure code comes
  // back from ReleaseFdeManagementLock unchanged.
  EXPECT_CALL(*driver, SetMaintenanceFlag(15000)).WillOnce(Return(0));
  EXPECT_CALL(*driver, ClearMaintenanceFlag(15000)).WillOnce(Return(static_cast<ulo::ResultCode>(0x80070005u)));
  EXPECT_EQ(updater.AcquireFdeManagementLock(), 0);
  EXPECT_EQ(updater.ReleaseFdeManagementLock(), static_cast<ulo::ResultCode>(0x80070005u));
  // A failing flag query makes Initiate fail with the same code, so the lock check's failure
  // becomes the phase result.
  ON_CALL(*driver, QueryMaintenanceFlag).WillByDefault(Return(ulo::result::kNotImplemented));
  UpdateStatusList statuses;
  EXPECT_EQ(updater.Initiate(true, statuses), ulo::result::kNotImplemented);
  // Without a driver nothing can be asked.
  ON_CALL(*drivers, OpenDriverGlobalFunctions).WillByDefault(Return(ulo::result::kNotImplemented));
  // Seeded true to show a failed query leaves it unwritten.
  bool locked = true;
  EXPECT_EQ(updater.IsFdeManagementLocked(locked), ulo::result::kNotImplemented);
  EXPECT_TRUE(locked) << "left alone on failure";
}

}  // namespace
}  // namespace fde::endpoint::update::testing
