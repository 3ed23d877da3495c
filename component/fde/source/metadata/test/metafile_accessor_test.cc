/*
 * Tests the replicated metadata store. CreateStore lays down three identical instances, OpenStore
 * loads and compares them, and each committed write reseals all three at the next generation.
 * Damaged, foreign and tied replicas show how opening elects a master, rebuilds the rest and what
 * it refuses. Transactions are started with an id, streams are opened inside them, and a
 * TransactionGuard aborts unless committed; resizes shift later stream areas while open readers
 * and writers follow. A fault-injecting disk counts and cuts writes so each point of a commit can
 * be interrupted and the reopened store checked for a whole old or new state.
 */
#include "metadata/metafile_accessor.h"

#include <array>

#include <gtest/gtest.h>

#include "metadata/byte_order.h"
#include "metadata/test/metadata_fixture.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"

namespace fde::metadata {
namespace {

using namespace test;
using streams::test::CapturingTracer;
using streams::test::FaultInjectingSectorStream;
namespace result = ulo::result;

// Reads the 64-bit generation at offset 260 of an instance's header straight from the disk bytes,
// bypassing the accessor.
std::uint64_t GenerationOf(const streams::test::MemorySectorStream& disk, int index) {
  return detail::GetU64(disk.bytes().data() + TestLocation().offsets[index] + 260);
}

TEST(MetafileAccessorTest, NewStoreHasThreeIdenticalInstancesAndReopensWithoutConsolidation) {
  auto disk = NewDisk();
  ASSERT_TRUE(CreateStore(disk));
  EXPECT_EQ(InstanceBytes(*disk, 0), InstanceBytes(*disk, 2));
  EXPECT_EQ(InstanceBytes(*disk, 1), InstanceBytes(*disk, 2));
  // Compose writes generation 1 and Create's seal raises it to 2.
  EXPECT_EQ(GenerationOf(*disk, 0), 2u);

  CapturingTracer tracer;
  std::shared_ptr<MetafileAccessorBase> accessor;
  bool non_fatal = true;
  ASSERT_EQ(OpenStore(disk, &accessor, &non_fatal), 0);
  EXPECT_FALSE(non_fatal);
  EXPECT_FALSE(tracer.Contains("Requested consolidation"));
  mbr::DiskTag tag;
  ASSERT_EQ(accessor->GetDiskTag(&tag), 0);
  EXPECT_EQ(tag, TestTag());

  ASSERT_EQ(WriteStream(*accessor, StreamId("BN"), Pattern(100, 1)), 0);
  // One committed write reseals every replica, moving each generation from 2 to 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GenerationOf(*disk, i), 3u);
  EXPECT_EQ(ReadStream(*accessor, StreamId("BN")), Pattern(100, 1));
}

TEST(MetafileAccessorTest, DamagedInstancesAreOutvotedAndRebuilt) {
  struct Case {
    const char* name;
    int instance;
    std::uint64_t offset;  // inside the instance
  };
  // Each case XORs one byte with 0x5A, so the byte always changes: in stream data, in the header,
  // in the digest field that starts at 220, and in the label at offset 0.
  const std::vector<Case> cases = {
      {"stream area byte of instance 1", 1, 512 + 5},
      {"header byte of instance 0", 0, 270},
      {"digest of instance 2", 2, 222},
      {"label of instance 1", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = NewDisk();
    {
      auto store = CreateStore(disk);
      ASSERT_EQ(WriteStream(*store, StreamId("AU"), Pattern(3000, 9)), 0);
    }
    // Taken from the next slot, which stays untouched; after open every slot must equal it byte
    // for byte, so repair copies the master as it is rather than resealing the sound replicas at a
    // new generation.
    const auto sound = InstanceBytes(*disk, (c.instance + 1) % 3);
    disk->bytes()[TestLocation().offsets[c.instance] + c.offset] ^= 0x5A;
    CapturingTracer tracer;
    std::shared_ptr<MetafileAccessorBase> accessor;
    bool non_fatal = false;
    ASSERT_EQ(OpenStore(disk, &accessor, &non_fatal), 0);
    EXPECT_TRUE(non_fatal);
    EXPECT_TRUE(tracer.Contains("Some instances have failed to load"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(InstanceBytes(*disk, i), sound) << i;
    EXPECT_EQ(ReadStream(*accessor, StreamId("AU")), Pattern(3000, 9));
  }
}

TEST(MetafileAccessorTest, NoSoundInstanceFailsAndWritesNothing) {
  auto disk = NewDisk();
  CreateStore(disk);
  // Byte 300 lies in the header sector of every instance, so all three fail and no master can be
  // elected.
  for (int i = 0; i < 3; ++i) disk->bytes()[TestLocation().offsets[i] + 300] ^= 1;
  const auto before = disk->bytes();
  CapturingTracer tracer;
  std::shared_ptr<MetafileAccessorBase> accessor;
  EXPECT_EQ(OpenStore(disk, &accessor), result::kInvalidSignature);
  EXPECT_TRUE(tracer.Contains("All instances have failed to load"));
  EXPECT_EQ(disk->bytes(), before);

  // Recovery mode succeeds without a sound instance and hands out an invalid accessor.
  bool non_fatal = false;
  // The fourth argument selects read-only; with it, recovery mode leaves the disk exactly as
  // before.
  ASSERT_EQ(OpenStore(disk, &accessor, &non_fatal, true, true), 0);
  EXPECT_FALSE(accessor->IsValid());
  EXPECT_TRUE(non_fatal);
  EXPECT_EQ(disk->bytes(), before);
}

TEST(MetafileAccessorTest, InstancesOfDifferentDisksAreNotRepaired) {
  auto disk = NewDisk();
  auto other = NewDisk();
  CreateStore(disk, 1);
  CreateStore(other, 2);
  const auto offset = static_cast<std::ptrdiff_t>(TestLocation().offsets[1]);
  // Replaces slot 1 with the same slot of a store made with a different second CreateStore
  // argument; open rejects the mix with kInvalidState instead of repairing it.
  std::copy_n(other->bytes().begin() + offset, kInstanceSize, disk->bytes().begin() + offset);
  std::shared_ptr<MetafileAccessorBase> accessor;
  EXPECT_EQ(OpenStore(disk, &accessor), result::kInvalidState);
}

// Replicas of one disk sealed at the same generation but with different contents (two
// histories that reached the same count) must resolve the same way on every open: the
// earliest sound replica wins and the others are rebuilt from it.
TEST(MetafileAccessorTest, EqualGenerationsElectTheEarliestReplica) {
  const std::vector<std::uint8_t> first = Pattern(700, 1);
  const std::vector<std::uint8_t> second = Pattern(900, 2);
  auto history_a = NewDisk();
  auto history_b = NewDisk();
  {
    auto a = CreateStore(history_a);
    auto b = CreateStore(history_b);
    ASSERT_EQ(WriteStream(*a, StreamId("AU"), first), 0);
    ASSERT_EQ(WriteStream(*b, StreamId("AU"), second), 0);
  }
  // Both histories are one write past creation, so their generations tie at 3.
  ASSERT_EQ(GenerationOf(*history_a, 0), GenerationOf(*history_b, 0));

  struct Case {
    std::array<bool, 3> from_a;  // which history each replica slot is taken from
    const std::vector<std::uint8_t>* expected;
  };
  // Slot 0's history wins each case, even when it holds one replica against two:
  // {true,false,false} yields first and {false,true,false} yields second.
  const Case cases[] = {
      {{true, false, false}, &first},
      {{false, true, true}, &second},
      {{false, true, false}, &second},
      {{true, true, false}, &first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from_a[0] << c.from_a[1] << c.from_a[2]);
    auto disk = NewDisk();
    for (int i = 0; i < 3; ++i) {
      // Assembles the disk slot by slot, copying each replica from the same offset of the chosen
      // history.
      const auto& source = c.from_a[i] ? *history_a : *history_b;
      const auto offset = static_cast<std::ptrdiff_t>(TestLocation().offsets[i]);
      std::copy_n(source.bytes().begin() + offset, kInstanceSize, disk->bytes().begin() + offset);
    }
    std::shared_ptr<MetafileAccessorBase> accessor;
    ASSERT_EQ(OpenStore(disk, &accessor), 0);
    EXPECT_EQ(ReadStream(*accessor, StreamId("AU")), *c.expected);
  }
}

TEST(MetafileAccessorTest, TransactionRules) {
  auto disk = NewDisk();
  auto accessor = CreateStore(disk);
  ASSERT_EQ(accessor->Start(5), 0);
  // A second Start fails while one is open, whatever id it carries.
  EXPECT_EQ(accessor->Start(5), result::kUnexpected);
  EXPECT_EQ(accessor->Start(6), result::kUnexpected);

  std::shared_ptr<streams::IByteStream> stale;
  // Opening under a wrong id succeeds, but the stream rejects changes made through it.
  ASSERT_EQ(accessor->OpenStreamAccessorInTransaction(&stale, StreamId("EP"), 6), 0);
  EXPECT_EQ(stale->SetSize(4), result::kUnexpected);

  std::shared_ptr<streams::IByteStream> stream;
  ASSERT_EQ(accessor->OpenStreamAccessorInTransaction(&stream, StreamId("EP"), 5), 0);
  const std::uint8_t ten[10] = {};
  // EP has no area yet, so its size is 0 and a 10-byte write is refused; SetSize must come first.
  EXPECT_EQ(stream->Write(0, 10, ten), result::kInvalidArgument);
  // A size of 2^32 is refused with kInvalidSize.
  EXPECT_EQ(stream->SetSize(0x100000000ull), result::kInvalidSize);
  ASSERT_EQ(stream->SetSize(10), 0);
  EXPECT_EQ(stream->Write(0, 10, ten), 0);
  ASSERT_EQ(accessor->Abort(5), 0);

  std::shared_ptr<MetafileAccessorBase> read_only;
  ASSERT_EQ(OpenStore(disk, &read_only, nullptr, true), 0);
  // A read-only store cannot start a transaction, and Commit without one is kUnexpected.
  EXPECT_EQ(read_only->Start(1), result::kInvalidState);
  EXPECT_EQ(read_only->Commit(1), result::kUnexpected);
}

TEST(MetafileAccessorTest, AbortRestoresContentAndLengths) {
  auto disk = NewDisk();
  auto accessor = CreateStore(disk);
  ASSERT_EQ(WriteStream(*accessor, StreamId("BN"), Pattern(700, 1)), 0);
  ASSERT_EQ(WriteStream(*accessor, StreamId("DZ"), Pattern(28, 2)), 0);
  const auto before = disk->bytes();

  ASSERT_EQ(accessor->Start(9), 0);
  {
    // Built after Start; leaving the scope without Commit aborts transaction 9.
    TransactionGuard guard(accessor.get(), 9);
    std::shared_ptr<streams::IByteStream> stream;
    ASSERT_EQ(accessor->OpenStreamAccessorInTransaction(&stream, StreamId("BN"), 9), 0);
    // Growing BN from 700 to 5000 bytes shifts DZ, which lies after it, to a higher offset.
    ASSERT_EQ(stream->SetSize(5000), 0);
    const auto big = Pattern(5000, 4);
    ASSERT_EQ(stream->Write(0, 5000, big.data()), 0);
    EXPECT_EQ(ReadStream(*accessor, StreamId("DZ")), Pattern(28, 2));  // moved, still whole
  }  // the guard aborts
  EXPECT_EQ(ReadStream(*accessor, StreamId("BN")), Pattern(700, 1));
  EXPECT_EQ(ReadStream(*accessor, StreamId("DZ")), Pattern(28, 2));
  // Abort restores the exact disk image, not only the stream contents.
  EXPECT_EQ(disk->bytes(), before);
}

TEST(MetafileAccessorTest, ResizeMovesLaterAreasAndReadersFollow) {
  auto disk = NewDisk();
  auto accessor = CreateStore(disk);
  ASSERT_EQ(WriteStream(*accessor, StreamId("BN"), Pattern(512, 1)), 0);
  ASSERT_EQ(WriteStream(*accessor, StreamId("DZ"), Pattern(512, 2)), 0);
  ASSERT_EQ(WriteStream(*accessor, StreamId("SI"), Pattern(512, 3)), 0);
  std::shared_ptr<streams::IByteStream> reader;
  ASSERT_EQ(accessor->OpenStreamAccessor(&reader, StreamId("SI")), 0);

  // The layout is the 512-byte header, then BN, DZ and SI; BN at 1536 bytes puts SI at 512 + 1536
  // + 512 = 2560.
  ASSERT_EQ(WriteStream(*accessor, StreamId("BN"), Pattern(1536, 4)), 0);  // grows by 1024
  EXPECT_EQ(accessor->GetInstance(2)->FindStream(StreamId("SI")).offset, 512u + 1536 + 512);
  std::vector<std::uint8_t> got(512);
  // The reader opened before the resize still finds SI at its new offset.
  ASSERT_EQ(reader->Read(0, 512, got.data()), 0);
  EXPECT_EQ(got, Pattern(512, 3));

  ASSERT_EQ(WriteStream(*accessor, StreamId("BN"), {}), 0);  // length 0 drops the entry
  EXPECT_FALSE(accessor->GetInstance(0)->FindStream(StreamId("BN")).found);
  // With BN dropped, DZ moves down to 512 and the occupied size is header + DZ + SI = 3 * 512.
  EXPECT_EQ(accessor->GetInstance(0)->FindStream(StreamId("DZ")).offset, 512u);
  EXPECT_EQ(ReadStream(*accessor, StreamId("SI")), Pattern(512, 3));
  EXPECT_EQ(accessor->GetInstance(0)->GetOccupiedSize(), 512u * 3);

  std::shared_ptr<MetafileAccessorBase> reopened;
  ASSERT_EQ(OpenStore(disk, &reopened), 0);
  EXPECT_EQ(ReadStream(*reopened, StreamId("DZ")), Pattern(512, 2));
}

TEST(MetafileAccessorTest, CommitThatCannotWriteTheLastReplicaReportsFailure) {
  auto memory = NewDisk();
  CreateStore(memory);
  auto faulty = std::make_shared<FaultInjectingSectorStream>(memory);
  std::shared_ptr<MetafileAccessorBase> accessor;
  ASSERT_EQ(OpenStore(faulty, &accessor), 0);
  // Dry run on a copy to learn which write is the Clean instance's first.
  const std::uint64_t clean_first = TestLocation().offsets[0] / 512;
  // The probe copies the disk and is opened the same way, so its write numbers match those the
  // real accessor will issue.
  auto probe_memory = std::make_shared<streams::test::MemorySectorStream>(*memory);
  auto probe = std::make_shared<FaultInjectingSectorStream>(probe_memory);
  std::shared_ptr<MetafileAccessorBase> probe_accessor;
  ASSERT_EQ(OpenStore(probe, &probe_accessor), 0);
  // Counting starts after open, so writes made while opening are skipped.
  const std::uint64_t base = probe->write_count();
  ASSERT_EQ(WriteStream(*probe_accessor, StreamId("TB"), Pattern(4, 1)), 0);
  std::uint64_t index = 0;
  for (std::uint64_t i = base; i < probe->write_count(); ++i) {
    const auto& w = probe->writes()[i];
    // Picks the first write of the commit that lands within instance 0's kInstanceSize / 512
    // sectors.
    if (w.first_sector >= clean_first && w.first_sector < clean_first + kInstanceSize / 512) {
      index = i;
      break;
    }
  }
  // Index 0 means no write of the commit reached instance 0.
  ASSERT_NE(index, 0u);
  faulty->FailWrite(index);
  EXPECT_LT(WriteStream(*accessor, StreamId("TB"), Pattern(4, 1)), 0);
  // A commit that fails part way leaves the accessor invalid; the store must be reopened.
  EXPECT_FALSE(accessor->IsValid());
  // The new state is sealed elsewhere; the next load elects it and repairs the Clean one.
  faulty->Heal();
  std::shared_ptr<MetafileAccessorBase> reopened;
  // Reopened on the plain memory disk, past the fault layer.
  ASSERT_EQ(OpenStore(memory, &reopened), 0);
  EXPECT_EQ(ReadStream(*reopened, StreamId("TB")), Pattern(4, 1));
}

// A power cut after each single write of a commit: reopening elects the old or the new
// generation whole, and consolidation brings all three replicas in line.
class CrashMatrixTest : public ::testing::TestWithParam<int> {};

// The matrix runs cuts 0 to 7; the coverage test below checks that one commit issues fewer writes
// than this.
constexpr int kMaxWrites = 8;

// The one commit under test, shared by the counting run and every crash case so both issue the
// same writes.
struct Transaction {
  static ulo::ResultCode Run(MetafileAccessorBase& accessor) {
    // Growing BN from 600 to 1500 bytes moves DZ, so the commit rewrites more than one area.
    if (const ulo::ResultCode rc = WriteStream(accessor, StreamId("BN"), Pattern(1500, 42)); rc < 0) return rc;
    return 0;
  }
};

// Builds the same starting store as the crash test and returns how many sector writes one
// Transaction::Run issues.
std::uint64_t CountCommitWrites() {
  auto memory = NewDisk();
  {
    auto store = CreateStore(memory);
    EXPECT_EQ(WriteStream(*store, StreamId("BN"), Pattern(600, 1)), 0);
    EXPECT_EQ(WriteStream(*store, StreamId("DZ"), Pattern(28, 2)), 0);
  }
  auto faulty = std::make_shared<FaultInjectingSectorStream>(memory);
  std::shared_ptr<MetafileAccessorBase> accessor;
  EXPECT_EQ(OpenStore(faulty, &accessor), 0);
  const std::uint64_t before = faulty->write_count();
  EXPECT_EQ(Transaction::Run(*accessor), 0);
  return faulty->write_count() - before;
}

TEST_P(CrashMatrixTest, ReopenYieldsOldOrNewStateWholeOnAllReplicas) {
  // Static, so the count is taken once and reused by every parameter.
  static const std::uint64_t total = CountCommitWrites();
  const auto cut = static_cast<std::uint64_t>(GetParam());
  // A cut past the commit's last write never fires and would repeat the cut == total case.
  if (cut > total) GTEST_SKIP() << "the commit writes " << total << " times";
  for (const bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "torn" : "clean cut");
    auto memory = NewDisk();
    {
      auto store = CreateStore(memory);
      ASSERT_EQ(WriteStream(*store, StreamId("BN"), Pattern(600, 1)), 0);
      ASSERT_EQ(WriteStream(*store, StreamId("DZ"), Pattern(28, 2)), 0);
    }
    auto faulty = std::make_shared<FaultInjectingSectorStream>(memory);
    std::shared_ptr<MetafileAccessorBase> accessor;
    ASSERT_EQ(OpenStore(faulty, &accessor), 0);
    const std::uint64_t base = faulty->write_count();
    if (torn) {
      // The torn variant passes a second argument to the cut; the rest of the case is the same.
      faulty->PowerCutAfterWrites(base + cut, 700);
    } else {
      faulty->PowerCutAfterWrites(base + cut);
    }
    (void)Transaction::Run(*accessor);
    // Drops the interrupted accessor before the disk is opened again.
    accessor.reset();

    std::shared_ptr<MetafileAccessorBase> reopened;
    ASSERT_EQ(OpenStore(memory, &reopened), 0);
    const auto bn = ReadStream(*reopened, StreamId("BN"));
    EXPECT_TRUE(bn == Pattern(600, 1) || bn == Pattern(1500, 42)) << "cut after write " << cut;
    // Only a clean cut after the last write guarantees the new state; every other cut may elect
    // either generation.
    if (cut == total && !torn) {
      EXPECT_EQ(bn, Pattern(1500, 42));
    }
    EXPECT_EQ(ReadStream(*reopened, StreamId("DZ")), Pattern(28, 2));
    // Bytes beyond the occupied size are outside the digest and may hold leftovers of the
    // interrupted transaction; everything the digest covers must agree.
    const auto occupied = static_cast<std::ptrdiff_t>(reopened->GetInstance(0)->GetOccupiedSize());
    std::array<std::vector<std::uint8_t>, 3> covered;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(reopened->GetInstance(i)->GetOccupiedSize(), static_cast<std::uint64_t>(occupied));
      const auto bytes = InstanceBytes(*memory, i);
      covered[i].assign(bytes.begin(), bytes.begin() + occupied);
    }
    EXPECT_EQ(covered[0], covered[1]);
    EXPECT_EQ(covered[1], covered[2]);
  }
}

// total < 8 means the cuts 0..7 include cut == total, the uncut commit.
TEST(CrashMatrixCoverage, MatrixCoversEveryWriteOfTheCommit) { EXPECT_LT(CountCommitWrites(), std::uint64_t{kMaxWrites}); }

INSTANTIATE_TEST_SUITE_P(EveryWrite, CrashMatrixTest, ::testing::Range(0, kMaxWrites));

}  // namespace
}  // namespace fde::metadata

namespace fde::metadata {
namespace {

// A writer on DZ opened before BN grows must write to DZ's new place, and the commit must keep
// both streams.
TEST(TransactionalStreamTest, WriterFollowsAnAreaMovedByAnotherStreamsResize) {
  using namespace test;
  auto disk = NewDisk();
  auto accessor = CreateStore(disk);
  ASSERT_EQ(WriteStream(*accessor, StreamId("BN"), Pattern(512, 1)), 0);
  ASSERT_EQ(WriteStream(*accessor, StreamId("DZ"), Pattern(512, 2)), 0);
  ASSERT_EQ(accessor->Start(3), 0);
  TransactionGuard guard(accessor.get(), 3);
  std::shared_ptr<streams::IByteStream> dz;
  std::shared_ptr<streams::IByteStream> bn;
  ASSERT_EQ(accessor->OpenStreamAccessorInTransaction(&dz, StreamId("DZ"), 3), 0);
  ASSERT_EQ(accessor->OpenStreamAccessorInTransaction(&bn, StreamId("BN"), 3), 0);
  ASSERT_EQ(dz->GetSize(), 512u);
  ASSERT_EQ(bn->SetSize(2048), 0);  // moves the "DZ" area up
  const auto fresh = Pattern(512, 3);
  // DZ has moved from 1024 to 512 + 2048 = 2560, and the write must land there.
  ASSERT_EQ(dz->Write(0, 512, fresh.data()), 0);
  const auto grown = Pattern(2048, 4);
  ASSERT_EQ(bn->Write(0, 2048, grown.data()), 0);
  ASSERT_EQ(guard.Commit(), 0);
  EXPECT_EQ(ReadStream(*accessor, StreamId("BN")), grown);
  EXPECT_EQ(ReadStream(*accessor, StreamId("DZ")), fresh);
}

}  // namespace
}  // namespace fde::metadata

namespace fde::metadata {
namespace {

// A reader opened outside the transaction follows DZ up while BN grows and back down after the
// abort.
TEST(TransactionalStreamTest, ReaderFollowsTheLayoutBackAfterAbort) {
  using namespace test;
  auto disk = NewDisk();
  auto accessor = CreateStore(disk);
  ASSERT_EQ(WriteStream(*accessor, StreamId("BN"), Pattern(512, 1)), 0);
  ASSERT_EQ(WriteStream(*accessor, StreamId("DZ"), Pattern(512, 2)), 0);
  std::shared_ptr<streams::IByteStream> reader;
  ASSERT_EQ(accessor->OpenStreamAccessor(&reader, StreamId("DZ")), 0);
  std::vector<std::uint8_t> got(512);
  {
    ASSERT_EQ(accessor->Start(4), 0);
    TransactionGuard guard(accessor.get(), 4);
    std::shared_ptr<streams::IByteStream> bn;
    ASSERT_EQ(accessor->OpenStreamAccessorInTransaction(&bn, StreamId("BN"), 4), 0);
    ASSERT_EQ(bn->SetSize(4096), 0);
    const auto big = Pattern(4096, 9);
    ASSERT_EQ(bn->Write(0, 4096, big.data()), 0);
    ASSERT_EQ(reader->Read(0, 512, got.data()), 0);  // follows the moved area
    EXPECT_EQ(got, Pattern(512, 2));
  }  // aborted
  // After the abort DZ is back at 1024 and the reader finds it there.
  ASSERT_EQ(reader->Read(0, 512, got.data()), 0);
  EXPECT_EQ(got, Pattern(512, 2));
}

}  // namespace
}  // namespace fde::metadata
