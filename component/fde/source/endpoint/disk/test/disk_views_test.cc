// Disk enumeration, the aligned disk stream, the operation lock with its passport check and
// the dependencies record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/ulo/util/trace/global_tracer.h"
#include "drivers/facade/source/interfaces/result_codes.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "endpoint/common/result_codes.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/disk/disk_utils.h"
#include "endpoint/disk/enumerate_disks.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::endpoint {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgReferee;

// A failure code the mocks return, so each test can check that it comes back unchanged from the
// code under test.
constexpr ulo::ResultCode kFault = static_cast<ulo::ResultCode>(0x80004005);

class DiskViewsTest : public ::testing::Test {
 protected:
  // Trace operations then write into tracer_, which the tests search with Contains. TearDown
  // unhooks it before the fixture and tracer_ are destroyed.
  void SetUp() override { ulo::test::SetGlobalTracer(&tracer_); }
  void TearDown() override { ulo::test::SetGlobalTracer(nullptr); }

  // Every disk reports a passport in state (0, 0) carrying the given runtime id, so the order of
  // enumerated passports can be checked by runtimeId.
  std::shared_ptr<NiceMock<drivers::test::MockDisk>> Disk(std::uint64_t runtimeId) {
    auto disk = std::make_shared<NiceMock<drivers::test::MockDisk>>();
    ON_CALL(*disk, GetDiskPassport)
        .WillByDefault(DoAll(SetArgReferee<0>(drivers::test::PassportInState(0, 0, runtimeId)), Return(0)));
    return disk;
  }
  // append returns 0 on success; the EXPECT makes a failed append show up in the test.
  static ulo_px::vector_t<std::uint64_t> Ids(std::initializer_list<std::uint64_t> ids) {
    ulo_px::vector_t<std::uint64_t> out;
    for (auto id : ids) EXPECT_EQ(out.append(id), 0);
    return out;
  }

  streams::test::CapturingTracer tracer_;
  NiceMock<drivers::test::MockDriversSubsystem> drivers_;
};

TEST_F(DiskViewsTest, EnumerationSkipsDisksThatDisappeared) {
  // Three ids are listed. OpenDisk below reports 12 as not found, so 10 and 11 are expected back
  // in that order.
  ON_CALL(drivers_, EnumerateDisks).WillByDefault([this](ulo_px::vector_t<std::uint64_t>& ids) {
    ids = Ids({10, 11, 12});
    return 0;
  });
  auto first = Disk(10);
  auto second = Disk(11);
  ON_CALL(drivers_, OpenDisk(::testing::A<std::uint64_t>(), _))
      .WillByDefault([&](std::uint64_t id, std::shared_ptr<drivers::IDisk>& disk) -> ulo::ResultCode {
        if (id == 12) return fde::drivers::kEncryptedDiskNotFound;
        disk = id == 10 ? first : second;
        return 0;
      });
  ulo_px::vector_t<drivers::DiskPassport> passports;
  ASSERT_EQ(drivers::helpers::EnumerateDisks(drivers_, passports), 0);
  ASSERT_EQ(passports.size(), 2u);
  EXPECT_EQ(passports[0].runtimeId, 10u);
  EXPECT_EQ(passports[1].runtimeId, 11u);
  EXPECT_TRUE(tracer_.Contains("found 3disks"));
  EXPECT_TRUE(tracer_.Contains("Disk {runtimeId:12} was removed, skipping"));

  // A passport that cannot be read stops the enumeration; the old list stays.
  ON_CALL(*second, GetDiskPassport).WillByDefault(Return(kFault));
  EXPECT_EQ(drivers::helpers::EnumerateDisks(drivers_, passports), kFault);
  EXPECT_EQ(passports.size(), 2u);
  EXPECT_TRUE(tracer_.Contains("failed to get disk passport"));

  // Any other failure to open stops it as well.
  ON_CALL(drivers_, OpenDisk(::testing::A<std::uint64_t>(), _)).WillByDefault(Return(kFault));
  EXPECT_EQ(drivers::helpers::EnumerateDisks(drivers_, passports), kFault);
  EXPECT_TRUE(tracer_.Contains("failed to open disk 10"));

  // EnumerateDisks returns 0 without filling the ids, so the empty result replaces the earlier
  // list.
  ON_CALL(drivers_, EnumerateDisks).WillByDefault(Return(0));
  ASSERT_EQ(drivers::helpers::EnumerateDisks(drivers_, passports), 0);
  EXPECT_EQ(passports.size(), 0u);
  EXPECT_TRUE(tracer_.Contains("found 0disks"));
}

TEST_F(DiskViewsTest, AlignedStreamChecksBuffersAndRanges) {
  auto disk = Disk(1);
  // 512-byte sectors over 100 * 512 bytes make a stream of 100 sectors. The stream cannot be
  // resized.
  ON_CALL(*disk, GetDiskGeometry)
      .WillByDefault(DoAll(SetArgReferee<0>(drivers::DiskGeometry{512, 100 * 512}), Return(0)));
  ON_CALL(*disk, GetMemoryAlignment).WillByDefault(DoAll(SetArgReferee<0>(std::uint8_t{12}), Return(0)));
  ON_CALL(*disk, ReadSectors).WillByDefault(Return(0));
  ON_CALL(*disk, WriteSectors).WillByDefault(Return(0));
  std::shared_ptr<streams::ISectorStream> stream;
  ASSERT_EQ(drivers::helpers::CreateAlignedDiskStream(disk, nullptr, stream), 0);
  EXPECT_EQ(stream->GetStreamSize(), 100u);
  EXPECT_EQ(stream->GetSectorSize(), 512);
  EXPECT_EQ(stream->GetIoAlignment(), 12);
  EXPECT_EQ(stream->SetStreamSize(1), ulo::result::kNotSupported);

  // Aligned to 4096 and 8 bytes longer than 8192, so 8 sectors (4096 bytes) from buffer + 8 still
  // fit. That case is refused only for its alignment.
  alignas(4096) static std::uint8_t buffer[2 * 4096 + 8];
  const struct {
    const char* name;
    std::uint64_t first;
    std::uint64_t count;
    void* data;
    ulo::ResultCode code;
  } cases[] = {
      {"aligned", 0, 8, buffer, 0},
      {"last sector", 99, 1, buffer, 0},
      {"past the end", 99, 2, buffer, ulo::result::kInvalidArgument},
      {"wrapping range", 1, ~std::uint64_t{0}, buffer, ulo::result::kInvalidArgument},
      {"8-byte alignment", 0, 8, buffer + 8, ulo::result::kInvalidArgument},
      {"no buffer", 0, 1, nullptr, ulo::result::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused case must never reach the disk, so ReadSectors and WriteSectors are expected 0
    // times. Otherwise they are expected once with the same arguments. For "past the end", 99 + 2
    // = 101 exceeds 100 sectors. For "wrapping range", 1 plus all ones wraps to 0.
    const int calls = c.code == 0 ? 1 : 0;
    EXPECT_CALL(*disk, ReadSectors(c.first, c.count, c.data)).Times(calls);
    EXPECT_CALL(*disk, WriteSectors(c.first, c.count, c.data)).Times(calls);
    EXPECT_EQ(stream->Read(c.first, c.count, c.data), c.code);
    EXPECT_EQ(stream->Write(c.first, c.count, c.data), c.code);
    ::testing::Mock::VerifyAndClearExpectations(disk.get());
  }

  // When the alignment query fails, creation returns that code and leaves the output pointer
  // empty.
  ON_CALL(*disk, GetMemoryAlignment).WillByDefault(Return(kFault));
  std::shared_ptr<streams::ISectorStream> none;
  EXPECT_EQ(drivers::helpers::CreateAlignedDiskStream(disk, nullptr, none), kFault);
  EXPECT_FALSE(none);
}

TEST_F(DiskViewsTest, LockStaysHeldWhenThePredicateRefuses) {
  auto disk = Disk(1);
  // The holder passes scenario 7 on to the disk's own lock call. No release may happen while the
  // test runs.
  EXPECT_CALL(*disk, AcquireOperationLock(30000u, 7u)).WillOnce(Return(0));
  EXPECT_CALL(*disk, ReleaseOperationLock()).Times(0);
  drivers::DiskOperationAutoLock lock;
  drivers::DiskPassport out;
  const auto refuse = [](const drivers::DiskPassport&) { return fde::endpoint::kDiskStateDoesNotAllow; };
  EXPECT_EQ(utils::AcquireOperationLock(lock, refuse, 7, &out, disk), fde::endpoint::kDiskStateDoesNotAllow);
  EXPECT_TRUE(tracer_.Contains("Disk passport: {baseState:0,"));
  EXPECT_TRUE(tracer_.Contains("Disk state is not suitable for performing operation"));
  EXPECT_EQ(lock.disk(), disk);
  // out keeps its default runtime id of all ones, which shows the refused call never wrote the
  // passport.
  EXPECT_EQ(out.runtimeId, ~std::uint64_t{0}) << "no passport handed out";

  // Taken twice: the second is refused, the first lock stays.
  EXPECT_EQ(utils::AcquireOperationLock(
                lock, [](const drivers::DiskPassport&) { return 0; }, 0, nullptr, disk),
            ulo::result::kAlreadyDone);
  EXPECT_TRUE(tracer_.Contains("Failed to get operation lock for scenario: 0"));
  EXPECT_EQ(lock.disk(), disk);
  ::testing::Mock::VerifyAndClearExpectations(disk.get());
  // Set after clearing, so the one release counted is the one done by destroying lock at the end
  // of the test.
  EXPECT_CALL(*disk, ReleaseOperationLock()).WillOnce(Return(0));
}

TEST(EndpointSubsystemDependenciesTest, CopiesKeepSubsystemsAliveAndReleaseTheDriversLast) {
  std::vector<std::string> released;
  // Each object's deleter appends its name to released, which records the order in which the
  // shared pointers let go.
  struct Tracked {
    std::vector<std::string>* log;
    std::string name;
  };
  const auto tracked = [&](const char* name) {
    return std::shared_ptr<Tracked>(new Tracked{&released, name}, [](Tracked* t) {
      t->log->push_back(t->name);
      delete t;
    });
  };
  auto copy = std::make_unique<EndpointSubsystemDependencies>();
  {
    EndpointSubsystemDependencies record;
    record.driversSubsystem = std::reinterpret_pointer_cast<drivers::IDriversSubsystem>(tracked("drivers"));
    record.systemSubsystem = std::reinterpret_pointer_cast<system::System>(tracked("system"));
    record.mbrSubsystem = std::reinterpret_pointer_cast<mbr::IMbrSubsystem>(tracked("mbr"));
    record.operationMode = kOperationModePrecheck;
    *copy = record;
  }
  // Destroying the original record released nothing, because the copy still shares all three
  // objects.
  EXPECT_TRUE(released.empty()) << "the copy keeps every subsystem";
  EXPECT_EQ(copy->operationMode, kOperationModePrecheck);
  copy.reset();
  // The copy releases its members in reverse order of declaration: mbr, then system, then drivers.
  EXPECT_EQ(released, (std::vector<std::string>{"mbr", "system", "drivers"}));
}

}  // namespace
}  // namespace fde::endpoint
