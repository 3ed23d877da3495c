// The disk enumerator over a simulated machine whose encryption driver manages several
// disks: order of processing, classification, exclusions, the operation locks held for the
// whole phase, the initiate-only refusals, failures in enumeration and in a phase, and the
// status list handed back (also when collecting it fails).
#include "endpoint/common/result_codes.h"
#include "endpoint/update/disk_enumerator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "component/ulo/rtl/allocator.h"
#include "component/ulo/result/win32_mapping.h"
#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "endpoint/update/update_status_list_importer.h"
#include "enumerator_machine_fixture.h"

namespace fde::endpoint::update {
namespace {

using testing::EnumeratorMachineTest;
using testing::FakePhase;
using testing::ManagedDiskSpec;


// Returns the base state that the driver reports for the passport's state object. When the
// passport has no state or no impl it returns ~0u, which never equals a real state such as 5, 8 or
// 10, so a missing state fails every comparison below.
std::uint32_t BaseState(const drivers::DiskPassport& passport) {
  return passport.state && passport.state->impl() ? passport.state->impl()->GetBaseState() : ~0u;
}

class DiskEnumeratorTest : public EnumeratorMachineTest {
 protected:
  // Builds a fresh enumerator over the current drivers_, storage_ and support_. MakeMachine
  // replaces drivers_ and storage_, so this must be called after the machine is built.
  DiskEnumerator Enumerator() { return DiskEnumerator(drivers_, storage_, support_); }

  // Runtime id 30 is the boot disk (disk 0); 10 and 20 are secondary disks.
  void ThreeDisks(std::uint32_t bootState = 5, std::uint32_t secondaryState = 5) {
    // Both kinds of disk default to base state 5, the state the Initiate cases expect disks to be
    // in.
    MakeMachine({{30, bootState, true}, {10, secondaryState}, {20, secondaryState}});
  }

  // Gives runtime ids in list order, read from each initial passport, so a test can check both
  // which disks were listed and in what order.
  static std::vector<std::uint64_t> Ids(const UpdateStatusList& list) {
    std::vector<std::uint64_t> ids;
    for (const DiskUpdateStatus& status : list) ids.push_back(status.initialPassport.runtimeId);
    return ids;
  }
  // Searches the list by runtime id. A missing id adds a non-fatal failure and returns 0, so the
  // caller's EXPECT still runs.
  static ulo::ResultCode ResultOf(const UpdateStatusList& list, std::uint64_t id) {
    for (const DiskUpdateStatus& status : list)
      if (status.initialPassport.runtimeId == id) return status.lastResult;
    ADD_FAILURE() << "no status for " << id;
    return 0;
  }

  // Whether another handle can take the disk's operation lock now.
  bool Lockable(std::uint64_t runtimeId) {
    // Opens a second handle to the disk and tries the operation lock on it. A failed open or a
    // refused lock both count as not lockable.
    std::shared_ptr<drivers::IDisk> other;
    EXPECT_EQ(drivers_->OpenDisk(runtimeId, other), 0);
    if (!other) return false;
    const ulo::ResultCode rc = other->AcquireOperationLock(0, 9);
    if (rc == 0) {
      // A successful probe releases the lock at once, so the probe itself never leaves the disk
      // locked.
      EXPECT_EQ(other->ReleaseOperationLock(), 0);
    }
    return rc == 0;
  }
};

// Complete and Rollback apply the boot disk first and the secondaries in ascending order, while
// Initiate applies it last. Each applied disk probes all three ids, so three disks give the nine
// false entries checked later.
TEST_F(DiskEnumeratorTest, DisksGoInAscendingIdsWithTheBootDiskFirstOrLastAndStayLockedToTheEnd) {
  struct Case {
    std::uint32_t kind;
    std::vector<std::uint64_t> order;
  };
  for (const Case& c : {Case{kUpdaterOperationComplete, {30, 10, 20}}, Case{kUpdaterOperationRollback, {30, 10, 20}},
                        Case{kUpdaterOperationInitiate, {10, 20, 30}}}) {
    SCOPED_TRACE(c.kind);
    // An update is open on every disk; the phase commits it through the driver.
    MakeMachine({{30, 10, true}, {10, 8}, {20, 8}});
    FakePhase phase;
    phase.kind = c.kind;
    if (c.kind == kUpdaterOperationInitiate) {
      // Initiate sees disks that are at rest.
      MakeMachine({{30, 5, true}, {10, 5}, {20, 5}});
    }
    std::vector<bool> lockableDuringPhase;
    phase.onApply = [&](const drivers::helpers::OpenedDisk& disk) {
      for (const std::uint64_t id : {10, 20, 30}) lockableDuringPhase.push_back(Lockable(id));
      if (c.kind == kUpdaterOperationComplete) {
        // Committing inside the phase changes the driver's state, which the enumerator re-reads
        // into currentPassport, while initialPassport keeps 10 or 8.
        EXPECT_EQ(disk.disk->CommitFormatUpdate(), 0);
      }
    };
    UpdateStatusList list;
    {
      DiskEnumerator enumerator = Enumerator();
      ASSERT_EQ(enumerator.PerformUpdaterOperation(phase, list), 0) << AllBodies();
      EXPECT_EQ(phase.applied, c.order);
      EXPECT_FALSE(Lockable(10));  // still held while the enumerator lives
    }
    EXPECT_TRUE(Lockable(10) && Lockable(20) && Lockable(30));
    EXPECT_EQ(lockableDuringPhase, std::vector<bool>(9, false));
    // Asked in ascending order, each with its type.
    EXPECT_EQ(phase.asked, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                               {10, kDiskTypeFixedSecondary}, {20, kDiskTypeFixedSecondary}, {30, kDiskTypeBoot}}));
    // The status list is ordered by ascending runtime id whatever the processing order was.
    EXPECT_EQ(Ids(list), (std::vector<std::uint64_t>{10, 20, 30}));
    for (const DiskUpdateStatus& status : list) {
      EXPECT_EQ(status.lastResult, 0);
      if (c.kind == kUpdaterOperationComplete) {
        EXPECT_EQ(BaseState(status.currentPassport), 5u);  // re-read after the phase
        EXPECT_EQ(BaseState(status.initialPassport), status.initialPassport.runtimeId == 30 ? 10u : 8u);
      }
    }
    EXPECT_TRUE(Traced("found disk {runtimeId:10} ..."));
    EXPECT_TRUE(Traced(c.kind == kUpdaterOperationInitiate ? "boot disk processing started after all secondary disks were done"
                                                           : "boot disk should be processed before secondary disk(s)"));
  }
}

// Disk 10 has state 0 (unencrypted) and disk 20 is removable; neither is asked about, applied or
// listed. In the second case the boot disk itself has state 0, which gives kInvalidState with
// nothing applied or listed.
TEST_F(DiskEnumeratorTest, UnencryptedAndRemovableDisksAreLeftOutAndAnUnencryptedBootDiskFailsThePhase) {
  struct Case {
    std::uint32_t bootState;
    ulo::ResultCode result;
    std::vector<std::uint64_t> applied, listed;
  };
  for (const Case& c : {Case{5, 0, {30}, {30}}, Case{0, ulo::result::kInvalidState, {}, {}}}) {
    SCOPED_TRACE(c.bootState);
    MakeMachine({{30, c.bootState, true}, {10, 0}, {20, 5, false, true}});
    // Both phase kinds run against the same machine, each with a new enumerator and an empty list.
    for (const std::uint32_t kind : {kUpdaterOperationComplete, kUpdaterOperationInitiate}) {
      FakePhase phase;
      phase.kind = kind;
      UpdateStatusList list;
      EXPECT_EQ(Enumerator().PerformUpdaterOperation(phase, list), c.result) << AllBodies();
      EXPECT_EQ(phase.applied, c.applied);
      EXPECT_EQ(Ids(list), c.listed);
      // Neither the unencrypted nor the removable disk is asked about the phase.
      for (const auto& [id, type] : phase.asked) EXPECT_EQ(id, 30u);
    }
    EXPECT_TRUE(Traced("Unencrypted disk should be excluded from final status"));
    EXPECT_TRUE(Traced("Removable disk is not supported"));
    EXPECT_EQ(Traced("cannot find boot disk in disk list for updater operation"), c.bootState == 0);
  }
}

// The support answers are keyed by disk number. For example, {1, {1, 5}} makes disk 1 (runtime 10)
// unsupported with reason 5. Initiate then still applies 20 and 30, but the same rejection on the
// boot disk refuses the whole phase.
TEST_F(DiskEnumeratorTest, InitiateRefusesWhenDisksThatNeedTheUpdateAreSkipped) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    std::set<std::uint64_t> skip;
    std::map<std::uint32_t, std::pair<ulo::ResultCode, std::uint32_t>> support;  // by disk number
    ulo::ResultCode result;
    std::vector<std::uint64_t> applied;
  };
  const std::vector<Case> cases = {
      {"all skipped", kUpdaterOperationInitiate, {10, 20, 30}, {}, fde::endpoint::kAllDisksSkipped, {}},
      // Kept as the phase has it: a fixed secondary disk already current blocks initiate.
      {"secondary skipped", kUpdaterOperationInitiate, {10}, {}, ulo::result::kInvalidState, {}},
      {"secondary rejected", kUpdaterOperationInitiate, {}, {{1, {1, 5}}}, 0, {20, 30}},
      {"boot disk rejected", kUpdaterOperationInitiate, {}, {{0, {1, 14}}}, ulo::result::kInvalidState, {}},
      {"complete with a skipped secondary", kUpdaterOperationComplete, {10}, {}, 0, {30, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeDisks();
    support_->answers = c.support;
    FakePhase phase;
    phase.kind = c.kind;
    phase.skip = c.skip;
    UpdateStatusList list;
    EXPECT_EQ(Enumerator().PerformUpdaterOperation(phase, list), c.result) << AllBodies();
    EXPECT_EQ(phase.applied, c.applied);
    EXPECT_EQ(Ids(list), (std::vector<std::uint64_t>{10, 20, 30}));  // skipped disks are listed
    // Only disk numbers 0 and 1 occur in the cases, so 0 maps to runtime 30 and any other number
    // to 10. A rejected disk's status carries the support answer 1.
    for (const auto& [number, answer] : c.support) EXPECT_EQ(ResultOf(list, number == 0 ? 30 : 10), 1);
  }
  EXPECT_TRUE(Traced("Failed to initiate update due to all disks to be updated must be skipped"));
  EXPECT_TRUE(Traced("Failed to initiate update due to disks that should be upgraded being skipped"));
  EXPECT_TRUE(Traced("Skipped disk [\\\\.\\PhysicalDrive1], reject_reason is: 5"));
  EXPECT_TRUE(Traced("DiskId: {runtimeId:10}, ShouldBeExcludedFromFinalStatus: 0, ShouldBeSkipped: 1, UpdateStatus: 1"));
  EXPECT_TRUE(Traced("Disk {runtimeId:10} should be skipped from updater operation"));
}

// Disk 10 fails during initialisation, either from the phase's suitability answer or from the
// driver refusing its lock with Win32 error 5. The phase then returns disk 10's code, not disk
// 20's later kAccessDenied.
TEST_F(DiskEnumeratorTest, ADiskThatFailsToInitialiseFailsThePhaseBeforeAnyDiskChanges) {
  struct Case {
    const char* name;
    std::string extraOf10;
    std::map<std::uint64_t, ulo::ResultCode> suitability;
    ulo::ResultCode result;
  };
  const std::vector<Case> cases = {
      {"state not suitable", "", {{10, fde::endpoint::kDiskStateDoesNotAllow}, {20, ulo::result::kAccessDenied}}, fde::endpoint::kDiskStateDoesNotAllow},
      {"lock refused", R"("failures": {"operation_lock": 5})", {}, ulo::ResultFromWin32Error(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeMachine({{30, 5, true}, {10, 5, false, false, c.extraOf10}, {20, 5}});
    FakePhase phase;
    phase.suitability = c.suitability;
    UpdateStatusList list;
    EXPECT_EQ(Enumerator().PerformUpdaterOperation(phase, list), c.result) << AllBodies();
    EXPECT_TRUE(phase.applied.empty());
    // The other disks were still initialised and asked.
    EXPECT_EQ(phase.asked.back().first, 30u);
    EXPECT_EQ(ResultOf(list, 10), c.result);
    EXPECT_TRUE(Traced("disk {runtimeId:10} cannot be initialized"));
  }
  EXPECT_TRUE(Traced("Disk has incompatible state for entire update"));
  EXPECT_TRUE(Traced("failed to acquire updater lock for disk: {runtimeId:10}"));
}

// Complete order is 30, then 10, then 20. Disk 10's failure stops the run, so disk 20 is never
// applied, yet it is still listed with result 0.
TEST_F(DiskEnumeratorTest, APhaseFailingOnOneDiskStopsThereAndTheListShowsEachDisk) {
  ThreeDisks();
  FakePhase phase;
  phase.applyResults[10] = ulo::result::kAccessDenied;
  UpdateStatusList list;
  EXPECT_EQ(Enumerator().PerformUpdaterOperation(phase, list), ulo::result::kAccessDenied);
  EXPECT_EQ(phase.applied, (std::vector<std::uint64_t>{30, 10}));
  EXPECT_EQ(ResultOf(list, 10), ulo::result::kAccessDenied);
  EXPECT_EQ(ResultOf(list, 20), 0);
  EXPECT_TRUE(Traced("failed to process secondary disk"));
  EXPECT_TRUE(Traced("Failed to perform updater operation with disk [0A000000-0000-0000-8A80-808080808080]"));
}

// The boot index 2 is the position of runtime 30 among the ascending ids 10, 20, 30. A second call
// is refused and leaves the three collected disks in place.
TEST_F(DiskEnumeratorTest, AnEnumeratorEnumeratesOnce) {
  ThreeDisks();
  FakePhase phase;
  DiskEnumerator enumerator = Enumerator();
  std::size_t boot = 99;
  ASSERT_EQ(enumerator.Enumerate(phase, boot), 0);
  EXPECT_EQ(boot, 2u);
  EXPECT_EQ(enumerator.Enumerate(phase, boot), ulo::result::kInvalidState);
  EXPECT_TRUE(Traced("duplicate enumeration is not allowed"));
  EXPECT_EQ(enumerator.disks().size(), 3u);
}

// An allocator that refuses every block once armed.
class RefusingAllocator final : public ulo::IAllocator {
 public:
  // While armed, every Alloc and Realloc returns null; Free keeps working.
  bool armed = false;
  // Fixed reference counts, since the object is a function-level static and is never released.
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  // Answers every interface id with itself.
  std::int32_t QueryInterface(ulo::InterfaceId, void** out) noexcept override {
    *out = this;
    return 0;
  }
  void* Alloc(std::size_t bytes) noexcept override { return armed ? nullptr : std::malloc(bytes); }
  void* Realloc(void* block, std::size_t bytes) noexcept override { return armed ? nullptr : std::realloc(block, bytes); }
  // Free always succeeds, so blocks allocated before arming can still be released afterwards.
  void Free(void* block) noexcept override { std::free(block); }
};

// Each disk is wrapped in a forwarding mock whose passport gets a creator text allocated from the
// refusing allocator. The text is too long to stay inline, so copying it needs the allocator.
// Arming it during disk 20's apply, the last in Complete order, makes the final collection of
// statuses run out of memory.
TEST_F(DiskEnumeratorTest, AStatusListThatCannotBeCollectedFailsThePhaseInsteadOfComingBackShort) {
  ThreeDisks();
  // The driver's disks, but every passport's creator text lives in an allocator that stops
  // giving memory while the phase runs: copying the passports into the list then fails.
  static RefusingAllocator allocator;
  allocator.armed = false;
  auto wrapped = std::make_shared<::testing::NiceMock<drivers::test::MockDriversSubsystem>>();
  // Kept so the forwarding lambdas call the real subsystem and drivers_ can be restored at the
  // end.
  auto real = drivers_;
  ON_CALL(*wrapped, OpenDriverGlobalFunctions).WillByDefault([real](std::shared_ptr<drivers::IDriver>& driver) {
    return real->OpenDriverGlobalFunctions(driver);
  });
  ON_CALL(*wrapped, EnumerateDisks).WillByDefault([real](ulo_px::vector_t<std::uint64_t>& ids) {
    return real->EnumerateDisks(ids);
  });
  ON_CALL(*wrapped, OpenDisk(::testing::An<std::uint64_t>(), ::testing::_))
      .WillByDefault([real](std::uint64_t id, std::shared_ptr<drivers::IDisk>& out) -> ulo::ResultCode {
        std::shared_ptr<drivers::IDisk> disk;
        if (const ulo::ResultCode rc = real->OpenDisk(id, disk); rc < 0) return rc;
        auto mock = std::make_shared<::testing::NiceMock<drivers::test::MockDisk>>();
        ON_CALL(*mock, GetDiskPassport).WillByDefault([disk](drivers::DiskPassport& passport) -> ulo::ResultCode {
          const ulo::ResultCode rc = disk->GetDiskPassport(passport);
          // The text is replaced only while the allocator gives memory. Passports read before
          // arming hold allocator-backed strings, and copying those later fails.
          if (rc == 0 && !allocator.armed)
            passport.creator.text = ulo::types::wstring_t(u"a creator text longer than the inline room",
                                                          ulo::abi_v1_allocator(&allocator));
          return rc;
        });
        ON_CALL(*mock, GetDiskNumber).WillByDefault([disk](std::uint32_t& n) { return disk->GetDiskNumber(n); });
        ON_CALL(*mock, GetDiskGeometry).WillByDefault([disk](drivers::DiskGeometry& g) { return disk->GetDiskGeometry(g); });
        ON_CALL(*mock, GetDiskPartitionTableInfo).WillByDefault([disk](drivers::PartitionTableInfo& i) {
          return disk->GetDiskPartitionTableInfo(i);
        });
        ON_CALL(*mock, AcquireOperationLock).WillByDefault([disk](std::uint32_t t, std::uint32_t s) {
          return disk->AcquireOperationLock(t, s);
        });
        ON_CALL(*mock, ReleaseOperationLock).WillByDefault([disk] { return disk->ReleaseOperationLock(); });
        out = mock;
        return 0;
      });
  // Swapped in before Enumerator() is called, so the enumerator sees only the wrapper.
  drivers_ = wrapped;

  FakePhase phase;
  phase.onApply = [](const drivers::helpers::OpenedDisk& disk) {
    if (disk.basicInfo.runtimeId == 20) allocator.armed = true;  // the last disk of the phase
  };
  UpdateStatusList list;
  ASSERT_EQ(list.append(DiskUpdateStatus{}), 0);  // what the caller held before
  const ulo::ResultCode rc = Enumerator().PerformUpdaterOperation(phase, list);
  // Disarmed straight away so that any later allocation from it succeeds during the checks.
  allocator.armed = false;
  EXPECT_EQ(rc, ulo::result::kOutOfMemory) << AllBodies();
  EXPECT_EQ(phase.applied.size(), 3u);
  // Even the entry appended beforehand is gone, so a failed collection leaves the caller an empty
  // list rather than a partial one.
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(Traced("error occurred during collecting updater status"));
  // Restores the real subsystem so TearDown resets the one the machine created.
  drivers_ = real;
}

}  // namespace
}  // namespace fde::endpoint::update
