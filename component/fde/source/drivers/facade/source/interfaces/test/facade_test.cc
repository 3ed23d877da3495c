/*
 * Unit tests for the facade's interface helpers: disk id text, the passport printer, the
 * base-state to pre-boot status mapping, the basic-info fill and its call order, opening disks by
 * name and id, and the auto lock. Most tests read a CapturingTracer's output, so trace texts and
 * result codes are checked verbatim. StrictMock disks prove that a path makes no calls beyond the
 * expected ones.
 */
#include <gtest/gtest.h>

#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "drivers/facade/source/interfaces/disk_operation_auto_lock.h"
#include "drivers/facade/source/interfaces/result_codes.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::drivers {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::SetArgReferee;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;

// Prints through a real trace note and strips the prefix the tracer adds up to "): ", leaving only
// the printer's own text.
std::string Printed(const DiskPassport& passport) {
  streams::test::CapturingTracer tracer;
  {
    // The inner block ends the note and the function before the captured line is read.
    const ulo::trace::Function fn("P");
    auto line = fn.Note();
    PrintDiskPassport(line.record(), passport);
  }
  const std::string& line = tracer.lines().at(0);
  return line.substr(line.find("): ") + 3);
}

TEST(DiskIdTest, TextNullAndSame) {
  DiskId id{};
  EXPECT_TRUE(IsNullDiskId(id));
  // Bytes 0 to 15 print as 00010203-0405-0607-0809-0A0B0C0D0E0F: the bytes appear in index order
  // with uppercase hex, not in the mixed-endian field order of a Windows GUID.
  for (std::uint8_t i = 0; i < 16; ++i) id[i] = i;
  EXPECT_FALSE(IsNullDiskId(id));
  EXPECT_EQ(DiskIdToString(id), ulo::types::wstring_t(u"00010203-0405-0607-0809-0A0B0C0D0E0F"));
  EXPECT_FALSE(IsNullDiskId(PrecheckBootDiskId));
  EXPECT_EQ(DiskIdToString(PrecheckBootDiskId), ulo::types::wstring_t(u"543D1305-3121-1C43-9847-E065A7B8B54C"));
  EXPECT_TRUE(IsSameDiskId(PrecheckBootDiskId, PrecheckBootDiskId));
  EXPECT_FALSE(IsSameDiskId(PrecheckBootDiskId, id));
}

TEST(DiskPassportTest, PrinterWritesEveryKeyInOrder) {
  DiskPassport passport;
  // A default passport pins every key and its order, including the N/A states and the all-ones
  // runtime id.
  EXPECT_EQ(Printed(passport),
            "{baseState:N/A,runtimeState:N/A,fmtCompat:0,lastError:0x00000000,"
            "diskId:00000000-0000-0000-0000-000000000000,runtimeId:{runtimeId:18446744073709551615},storageId:0,"
            "unlocked:0,autounlock:0,removed:0,removable:0,convRunning:0,convPolicy:0,bootdisk:0,recovery:0,"
            "outstandIRPcnt:0,incomingIRPcnt:0,converterRunCnt:0,totalSRCount:0,currentSRCount:0,totalFRCount:0,"
            "encArea:{0 bytes:0 bytes},encSize:0 bytes,creator:{{0.0.0.0},[]}}");

  // Per the expected text, PassportInState(1, 2, 3) gives baseState 1, runtimeState 2, and
  // runtimeId and storageId 3.
  passport = test::PassportInState(1, 2, 3);
  passport.fmtCompat = 1;
  passport.lastError = fde::drivers::kManagedBootDiskNotFound;
  passport.diskId = PrecheckBootDiskId;
  passport.unlocked = 1;
  passport.recovery = 1;
  passport.converterRunCnt = 7;
  passport.totalFRCount = 9;
  passport.encArea = Extent{1048576, 4096};
  passport.encSize = 512;
  passport.creator.version = ulo::Version{11, 18, 0, 1};
  passport.creator.text = u"Precheck";
  EXPECT_EQ(Printed(passport),
            "{baseState:1,runtimeState:2,fmtCompat:1,lastError:0xA0220004,"
            "diskId:543D1305-3121-1C43-9847-E065A7B8B54C,runtimeId:{runtimeId:3},storageId:3,"
            "unlocked:1,autounlock:0,removed:0,removable:0,convRunning:0,convPolicy:0,bootdisk:0,recovery:1,"
            "outstandIRPcnt:0,incomingIRPcnt:0,converterRunCnt:7,totalSRCount:0,currentSRCount:0,totalFRCount:9,"
            "encArea:{1048576 bytes:4096 bytes},encSize:512 bytes,creator:{{11.18.0.1},[Precheck]}}");

  // Copying a passport copies the shared_ptr, so both copies point at one state machine.
  const DiskPassport copy = passport;  // copies share the state object
  EXPECT_EQ(copy.state, passport.state);
}

TEST(PrebootCompatibilityStatusTest, MapsEveryBaseState) {
  // One expected status per base state 0 to 12, each checked with the runtime state next to it in
  // default_runtime; for example base 8 with runtime 7 must map to Pending.
  const PrebootCompatibilityStatus expected[13] = {NotDeployed, Pending,     Succeeded,   Failed,    NotDeployed,
                                                   NotDeployed, NotDeployed, NotDeployed, Pending,   Pending,
                                                   Succeeded,   Failed,      Failed};
  const std::uint32_t default_runtime[13] = {0, 2, 2, 2, 0, 0, 0, 5, 7, 7, 7, 7, 8};
  for (std::uint32_t base = 0; base < 13; ++base) {
    PrebootCompatibilityStatus status = Invalid;
    helpers::GetPrebootCompatibilityStatus(status, test::PassportInState(base, default_runtime[base]));
    EXPECT_EQ(status, expected[base]) << base;
  }
  // A new passport has no state object: no status rather than a crash.
  PrebootCompatibilityStatus status = Succeeded;
  helpers::GetPrebootCompatibilityStatus(status, DiskPassport{});
  EXPECT_EQ(status, Invalid);
  DiskPassport unset;
  // A state object that is only constructed, not set up by PassportInState, must also yield
  // Invalid.
  unset.state = std::make_shared<state_machine::DriverScenarioValidator>(nullptr);
  ASSERT_EQ(unset.state->Construct(), 0);
  helpers::GetPrebootCompatibilityStatus(status, unset);
  EXPECT_EQ(status, Invalid);
}

TEST(DiskHelpersTest, FillStopsAtTheFirstFailure) {
  streams::test::CapturingTracer tracer;
  auto disk = std::make_shared<NiceMock<test::MockDisk>>();
  const DiskGeometry geometry{512, 1ull << 30};
  const PartitionTableInfo table{1, 2, 1048576, 1ull << 29};
  ON_CALL(*disk, GetDiskGeometry).WillByDefault(DoAll(SetArgReferee<0>(geometry), Return(0)));
  ON_CALL(*disk, GetDiskPartitionTableInfo).WillByDefault(DoAll(SetArgReferee<0>(table), Return(0)));
  ON_CALL(*disk, GetDiskPassport).WillByDefault(DoAll(SetArgReferee<0>(test::PassportInState(0, 0, 5)), Return(0)));
  {
    // InSequence fixes the order geometry, passport, partition table; a helper that reads them in
    // another order fails here.
    InSequence order;
    EXPECT_CALL(*disk, GetDiskGeometry);
    EXPECT_CALL(*disk, GetDiskPassport);
    EXPECT_CALL(*disk, GetDiskPartitionTableInfo);
  }
  BasicDiskInfo info;
  DiskPassport passport;
  ASSERT_EQ(helpers::details::FillBasicDiskInfoAndDiskPassport(disk, info, passport), 0);
  EXPECT_EQ(info.runtimeId, 5u);
  EXPECT_EQ(info.geometry.diskSize, 1ull << 30);
  EXPECT_EQ(info.partitionTable.firstPartitionOffset, 1048576u);
  ::testing::Mock::VerifyAndClearExpectations(disk.get());

  // Only GetDiskGeometry is expected on the strict mock, so any further call after its failure
  // fails the test. The outputs keep their defaults: null state, partition style 0 and the
  // all-ones runtime id.
  auto broken = std::make_shared<StrictMock<test::MockDisk>>();
  EXPECT_CALL(*broken, GetDiskGeometry).WillOnce(Return(ulo::result::kAccessDenied));
  BasicDiskInfo untouched;
  DiskPassport fresh;
  EXPECT_EQ(helpers::details::FillBasicDiskInfoAndDiskPassport(broken, untouched, fresh), ulo::result::kAccessDenied);
  EXPECT_EQ(fresh.state, nullptr);
  EXPECT_EQ(untouched.partitionTable.partitionStyle, 0u);
  EXPECT_EQ(untouched.runtimeId, ~0ull);
  EXPECT_TRUE(tracer.Contains("failed to get disk geometry"));
}

TEST(DiskHelpersTest, OpenDiskByNameAndById) {
  streams::test::CapturingTracer tracer;
  NiceMock<test::MockDriversSubsystem> drivers;
  auto disk = std::make_shared<NiceMock<test::MockDisk>>();
  ON_CALL(*disk, GetDiskGeometry).WillByDefault(Return(0));
  ON_CALL(*disk, GetDiskPassport).WillByDefault(DoAll(SetArgReferee<0>(test::PassportInState(1, 2, 0)), Return(0)));
  ON_CALL(*disk, GetDiskPartitionTableInfo).WillByDefault(Return(ulo::result::kNotImplemented));
  const ulo::types::wstring_t name(u"\\\\.\\PhysicalDrive0");
  // The partition-table read fails with kNotImplemented. The helper returns that code but keeps
  // the opened disk and the runtime id 0 it already took from the passport.
  EXPECT_CALL(drivers, OpenDisk(name, _)).WillOnce(DoAll(SetArgReferee<1>(std::shared_ptr<IDisk>(disk)), Return(0)));
  helpers::OpenedDisk opened;
  DiskPassport passport;
  EXPECT_EQ(helpers::OpenDisk(name, drivers, opened, passport), ulo::result::kNotImplemented);
  EXPECT_EQ(opened.disk, disk);  // kept although the filling failed
  EXPECT_EQ(opened.basicInfo.runtimeId, 0u);
  EXPECT_TRUE(tracer.Contains("failed to fill basic disk info"));
  EXPECT_TRUE(tracer.Contains("failed to get disk partition info"));

  // A failed open by name traces the name, including its doubled backslashes, and returns the
  // subsystem's code.
  EXPECT_CALL(drivers, OpenDisk(::testing::An<const ulo::types::wstring_t&>(), _))
      .WillOnce(Return(ulo::result::kNotFound));
  EXPECT_EQ(helpers::OpenDisk(ulo::types::wstring_t(u"\\\\.\\PhysicalDrive9"), drivers, opened, passport),
            ulo::result::kNotFound);
  EXPECT_TRUE(tracer.Contains("failed to open disk by name [\\\\.\\PhysicalDrive9]"));

  EXPECT_CALL(drivers, OpenDisk(PrecheckBootDiskId, _)).WillOnce(Return(ulo::result::kNotFound));
  helpers::OpenedDisk none;
  EXPECT_EQ(helpers::OpenDisk(PrecheckBootDiskId, drivers, none, passport), ulo::result::kNotFound);
  // The open-by-id trace carries the code (0x8000004C for kNotFound) and the id in GUID text.
  EXPECT_TRUE(tracer.Contains("returned 0x8000004C code, message: failed to open disk by ID "
                              "[543D1305-3121-1C43-9847-E065A7B8B54C]"));
}

TEST(DiskOperationAutoLockTest, AcquireHoldsAndReleaseGivesBack) {
  streams::test::CapturingTracer tracer;
  auto disk = std::make_shared<StrictMock<test::MockDisk>>();
  {
    DiskOperationAutoLock lock(&tracer);
    // With nothing held, Release touches no mock and still traces an END of 0x00000000.
    lock.Release();  // nothing held: calls nothing
    EXPECT_TRUE(tracer.Contains("fde::drivers::DiskOperationAutoLock::Release("));
    EXPECT_TRUE(tracer.Contains("END: 0x00000000"));
    EXPECT_EQ(lock.Acquire(7, nullptr), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Disk is not valid"));

    EXPECT_CALL(*disk, AcquireOperationLock(30000, 7)).WillOnce(Return(0));
    ASSERT_EQ(lock.Acquire(7, disk), 0);
    // The second Acquire is refused before the disk is asked again; the WillOnce on the strict
    // mock would fail on a second call.
    EXPECT_EQ(lock.Acquire(7, disk), ulo::result::kAlreadyDone);
    EXPECT_TRUE(tracer.Contains("Lock already taken"));
    EXPECT_EQ(lock.disk(), disk);
    EXPECT_CALL(*disk, ReleaseOperationLock).WillOnce(Return(ulo::result::kAccessDenied));
  }  // the destructor releases; the failure is traced, not returned
  EXPECT_TRUE(tracer.Contains("), result code is 0x80000045 Failed to release lock"));
  EXPECT_TRUE(tracer.Contains("END: 0x80000045"));

  // After a refused Acquire, disk() stays null and destruction makes no ReleaseOperationLock call
  // on the strict mock.
  DiskOperationAutoLock refused(&tracer);
  EXPECT_CALL(*disk, AcquireOperationLock(30000, 12)).WillOnce(Return(ulo::result::kOperationTimeout));
  EXPECT_EQ(refused.Acquire(12, disk), ulo::result::kOperationTimeout);
  EXPECT_TRUE(tracer.Contains("Failed to acquire lock with scenario: 12"));
  EXPECT_EQ(refused.disk(), nullptr);
}

}  // namespace
}  // namespace fde::drivers
