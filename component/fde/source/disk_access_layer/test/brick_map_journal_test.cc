/*
 * Tests the brick-map journal at two levels: a single instance, which is a ring of kSlots snapshot
 * records in one stream, and the pair, which writes each snapshot to both instances and picks one
 * on scan. Snapshot<Map> builds a record whose only encrypted brick comes from its sequence, so
 * the map that comes back shows which record was chosen. StoredSequence reads the sequence
 * straight from disk. Faults come from the JournalDisk's faulty stream, from corrupted or zeroed
 * slot bytes, or from whole streams that refuse reads, and trace text is checked through a
 * CapturingTracer.
 */
#include "disk_access_layer/brick_map_journal.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "journal_disk.h"
#include "metadata/byte_order.h"
#include "streams/create_relative_byte_stream.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::disk_access_layer {
namespace {

using test::JournalDisk;
using test::kParams;
using test::kSnapshotRecordSize;

// The number of slots in each journal area of JournalDisk; the first test checks that an instance
// derives the same count.
constexpr std::uint32_t kSlots = 6;

// A record buffer whose map has brick `seq` encrypted, so that each snapshot is told apart.
template <class Map>
std::shared_ptr<streams::IAlignedBuffer> Snapshot(std::uint64_t seq) {
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  EXPECT_EQ(Map::CreateAlignedBuffer(kParams, buffer), 0);
  Map map;
  EXPECT_EQ(map.Initialize(kParams, buffer), 0);
  // The brick index is the sequence modulo the brick count, which keeps the index in range for any
  // sequence.
  map.SetBrickState(static_cast<std::uint32_t>(seq % map.GetBrickCount()), 1);
  return buffer;
}

std::uint64_t StoredSequence(JournalDisk& disk, int instance, std::uint32_t slot) {
  // Reads the 64-bit value at byte 38 of the record as it lies on disk, without going through a
  // journal, so what a store wrote is checked apart from any scan.
  return metadata::detail::GetU64(disk.SnapshotSlot(instance, slot) + 38);
}

template <class Instance>
struct InstanceSetup {
  // Always opens the first journal stream, which is why these tests inspect instance 1 of the
  // disk; `next` is the position the next store is written to.
  explicit InstanceSetup(JournalDisk& disk, std::uint32_t next = 0) : instance(disk.streams.brickMapJournal1.get()) {
    rc = instance.Initialize(kParams, next);
  }
  Instance instance;
  ulo::ResultCode rc;
};

struct ScanResult {
  ulo::ResultCode rc;
  std::uint64_t sequence;
  bool empty;
  std::uint32_t next;
};

template <class Instance>
ScanResult ScanOf(Instance& instance, std::uint32_t mode = 0) {
  // Value-initialized, so any field the scan leaves unset compares as zero.
  ScanResult r{};
  r.rc = instance.Scan(mode, r.sequence, r.empty, r.next);
  return r;
}

TEST(BrickMapJournalInstanceTest, ACleanJournalIsEmpty) {
  JournalDisk disk;
  InstanceSetup<BrickMapJournalInstanceV2> s(disk);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.instance.GetSlotCount(), kSlots);
  const ScanResult r = ScanOf(s.instance);
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.empty);
  EXPECT_EQ(r.sequence, 0u);
  EXPECT_EQ(r.next, 0u);
}

TEST(BrickMapJournalInstanceTest, StoresFillTheRingFromTheNextPosition) {
  JournalDisk disk;
  // Starting at the last slot, the first store lands in slot 5 and the second wraps around to slot
  // 0.
  InstanceSetup<BrickMapJournalInstanceV2> last(disk, kSlots - 1);
  ASSERT_EQ(last.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV2>(1), 1), 0);
  EXPECT_EQ(StoredSequence(disk, 1, kSlots - 1), 1u);
  ASSERT_EQ(last.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV2>(2), 2), 0);
  EXPECT_EQ(StoredSequence(disk, 1, 0), 2u);

  JournalDisk ring;
  InstanceSetup<BrickMapJournalInstanceV2> s(ring);
  // Seven stores into six slots from position 0: sequence 7 overwrites slot 0, so slot 1 still
  // holds 2, the oldest record left.
  for (std::uint64_t seq = 1; seq <= kSlots + 1; ++seq)
    ASSERT_EQ(s.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV2>(seq), seq), 0);
  EXPECT_EQ(StoredSequence(ring, 1, 0), kSlots + 1);
  EXPECT_EQ(StoredSequence(ring, 1, 1), 2u);
  // The scan finds 7 in slot 0 as the newest record and sets next to the slot after it, which is
  // 1.
  InstanceSetup<BrickMapJournalInstanceV2> reread(ring);
  const ScanResult r = ScanOf(reread.instance);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.sequence, kSlots + 1);
  EXPECT_EQ(r.next, 1u);
  std::shared_ptr<IBrickMap> map;
  std::uint64_t sequence = 0;
  ASSERT_EQ(reread.instance.GetLatestMapSnapshot(map, sequence), 0);
  EXPECT_EQ(sequence, kSlots + 1);
  // The map read back is the one stored with sequence 7, told apart by its single set brick.
  EXPECT_EQ(map->GetBrickState(kSlots + 1), 1u);
}

TEST(BrickMapJournalInstanceTest, ATornOrFailedStoreLeavesThePreviousRecord) {
  JournalDisk disk;
  InstanceSetup<BrickMapJournalInstanceV2> s(disk);
  for (std::uint64_t seq = 1; seq <= 3; ++seq)
    ASSERT_EQ(s.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV2>(seq), seq), 0);
  disk.SnapshotSlot(1, 2)[600] ^= 1;  // slot of sequence 3: data no longer matches the digest
  // The rescan skips the damaged newest record, takes sequence 2 in slot 1 and sets next to 2.
  InstanceSetup<BrickMapJournalInstanceV2> reread(disk);
  ScanResult r = ScanOf(reread.instance);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.sequence, 2u);
  EXPECT_EQ(r.next, 2u);

  // A failed write still moves the position: the next store goes one slot further.
  disk.faulty->FailWrite(disk.faulty->write_count());
  // Instance s still holds position 3 from its own three stores, so sequence 4 aims at slot 3 and
  // its write fails; sequence 5 then goes to slot 4.
  EXPECT_LT(s.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV2>(4), 4), 0);
  ASSERT_EQ(s.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV2>(5), 5), 0);
  EXPECT_EQ(StoredSequence(disk, 1, 4), 5u);
  // Slot 3 was never written, so it still reads as zeros.
  EXPECT_EQ(StoredSequence(disk, 1, 3), 0u);
}

TEST(BrickMapJournalInstanceTest, V1StoresTheSequenceMinusOne) {
  JournalDisk disk;
  InstanceSetup<BrickMapJournalInstanceV1> s(disk);
  // V1 writes sequence 5 as 4 on disk, and the scan adds the one back.
  ASSERT_EQ(s.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV1>(5), 5), 0);
  EXPECT_EQ(StoredSequence(disk, 1, 0), 4u);
  InstanceSetup<BrickMapJournalInstanceV1> reread(disk);
  EXPECT_EQ(ScanOf(reread.instance).sequence, 5u);
  // Sequence 0 is stored as 0 minus 1, which wraps to all ones in 64 bits.
  ASSERT_EQ(s.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV1>(0), 0), 0);
  EXPECT_EQ(StoredSequence(disk, 1, 1), ~0ull);
}

TEST(BrickMapJournalInstanceTest, RefusalsWriteNothing) {
  streams::test::CapturingTracer tracer;
  JournalDisk disk;
  InstanceSetup<BrickMapJournalInstanceV2> s(disk);
  std::shared_ptr<streams::IAlignedBuffer> shorter;
  ASSERT_EQ(streams::ConstructAlignedBuffer(&shorter), 0);
  // This buffer is 512 bytes shorter than a record, so no map can be initialized over it and the
  // store is refused before any write.
  ASSERT_EQ(static_cast<streams::AlignedBuffer&>(*shorter).Allocate(0, kSnapshotRecordSize - 512), 0);
  const auto writes = disk.faulty->write_count();
  EXPECT_EQ(s.instance.UpdateSequenceAndStoreMapSnapshot(shorter, 1), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("failed to initialize brick map"));
  EXPECT_EQ(disk.faulty->write_count(), writes);
  ASSERT_EQ(s.instance.UpdateSequenceAndStoreMapSnapshot(Snapshot<BrickMapV2>(1), 1), 0);
  EXPECT_EQ(StoredSequence(disk, 1, 0), 1u);  // the refusal did not move the position

  // Position 6 equals the slot count, one past the last slot, so initialization refuses it.
  InstanceSetup<BrickMapJournalInstanceV2> atEnd(disk, kSlots);
  EXPECT_EQ(atEnd.rc, ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("record position is invalid: 6, max: 6"));
  std::shared_ptr<streams::IByteStream> tiny;
  // A stream 512 bytes short of one record holds no whole slot, so Initialize fails with
  // kNotInitialized.
  ASSERT_EQ(streams::CreateRelativeByteStream(disk.memory, {0, kSnapshotRecordSize - 512}, &tiny), 0);
  BrickMapJournalInstanceV2 none(tiny.get());
  EXPECT_EQ(none.Initialize(kParams, 0), ulo::result::kNotInitialized);
  // Brick size 3 is not a power of two; invalid params give kInvalidArgument and are traced with
  // their values.
  EXPECT_EQ(none.Initialize({kParams.diskSize, 3, 512}, 0), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid BrickMapParams: brick size: 3, sector size: 512 bytes/sector, disk size: 4194304 bytes"));
}

TEST(BrickMapJournalInstanceTest, RecordSizesFollowTheBrickCount) {
  // 4096 bricks take 4096 bits, or 512 bytes. V2's 1536 is 512 + 2 × 512, and V1's 1024 is 512 +
  // 512, one bitmap fewer.
  const BrickMapParams params{4096ull * 4096, 4096, 512};  // 4096 bricks: B = 512
  EXPECT_EQ(BrickMapV2::BufferSize(params), 1536u);
  EXPECT_EQ(BrickMapV1::BufferSize(params), 1024u);
}

// ---- The pair ----------------------------------------------------------------------------

template <class Instance>
struct PairSetup {
  // Builds the pair over both journal streams of the set; `positions` gives each instance the slot
  // its next store goes to.
  explicit PairSetup(const metadata::DiskAccessLayerStreamSet& streams, BrickMapJournalPositions positions = {})
      : pair(streams) {
    rc = pair.Initialize(kParams, positions);
  }
  ulo::ResultCode Store(std::uint64_t seq) {
    NullBrickMapLock lock;
    // Stores through a NullBrickMapLock with no latest-sequence or mirror output.
    return pair.UpdateSequenceAndStoreSnapshot(Snapshot<typename Instance::MapType>(seq), seq, lock, nullptr, nullptr);
  }
  ScanResult Scan(std::shared_ptr<IBrickMap>& map, BrickMapJournalPositions& positions, std::uint32_t mode = 0) {
    ScanResult r{};
    // Scans both instances and returns the chosen map and sequence; `positions` receives each
    // instance's next slot.
    r.rc = pair.ScanJournalsImpl(mode, map, r.sequence, positions);
    return r;
  }
  BrickMapJournalImpl<Instance> pair;
  ulo::ResultCode rc;
};

// A journal area whose every read fails.
class UnreadableStream final : public streams::IByteStream {
 public:
  explicit UnreadableStream(ulo::ResultCode code) : code_(code) {}
  ulo::ResultCode Read(std::uint64_t, std::uint32_t, void*) const noexcept override { return code_; }
  // Writes report success without storing anything.
  ulo::ResultCode Write(std::uint64_t, std::uint32_t, const void*) noexcept override { return 0; }
  // Reports room for kSlots records, so initialization succeeds and only the scan's reads fail.
  std::uint64_t GetSize() const noexcept override { return kSlots * kSnapshotRecordSize; }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }

 private:
  ulo::ResultCode code_;
};

class CountingLock final : public IBrickMapLock {
 public:
  // Counts the calls so a test can see how often the pair locks and that each lock is matched by
  // an unlock.
  void Lock() noexcept override { ++locks; }
  void Unlock() noexcept override { ++unlocks; }
  int locks = 0;
  int unlocks = 0;
};

TEST(BrickMapJournalPairTest, EmptyInstancesGiveAnEmptyMapWithSequenceOne) {
  JournalDisk disk;
  PairSetup<BrickMapJournalInstanceV2> s(disk.streams);
  ASSERT_EQ(s.rc, 0);
  std::shared_ptr<IBrickMap> map;
  BrickMapJournalPositions positions{3, 3};
  // The positions passed in as {3, 3} are overwritten; with no record in either instance, both
  // come back as 0.
  ScanResult r = s.Scan(map, positions);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.sequence, 1u);
  EXPECT_EQ(positions, (BrickMapJournalPositions{0, 0}));
  // An empty journal yields a map the size of a record with every byte zero.
  const auto* data = map->GetDataBuffer();
  EXPECT_EQ(std::vector<std::uint8_t>(data->data(), data->data() + data->size()),
            std::vector<std::uint8_t>(kSnapshotRecordSize, 0));

  // Readable but without one valid record counts as empty too.
  std::memset(disk.SnapshotSlot(1, 0), 0x5A, kSlots * kSnapshotRecordSize);
  // Instance 1 now holds only garbage and instance 2 nothing, so the scan still reports sequence
  // 1.
  r = s.Scan(map, positions);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.sequence, 1u);
}

TEST(BrickMapJournalPairTest, TheNewerInstanceWinsAndTiesGoToTheFirst) {
  JournalDisk disk;
  PairSetup<BrickMapJournalInstanceV2> s(disk.streams);
  // Each pair store writes both instances, so 6 lands in slot 0 and 7 in slot 1 of each.
  for (std::uint64_t seq = 6; seq <= 7; ++seq) ASSERT_EQ(s.Store(seq), 0);
  // Interrupted between the two writes of 7: instance 2 still holds 6.
  std::memset(disk.SnapshotSlot(2, 1), 0, kSnapshotRecordSize);
  std::shared_ptr<IBrickMap> map;
  BrickMapJournalPositions positions;
  PairSetup<BrickMapJournalInstanceV2> reread(disk.Reopen());
  ScanResult r = reread.Scan(map, positions);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.sequence, 7u);
  EXPECT_EQ(map->GetBrickState(7), 1u);
  // Instance 1 resumes after its newest record in slot 1, and instance 2 after its own newest,
  // sequence 6 in slot 0.
  EXPECT_EQ(positions, (BrickMapJournalPositions{2, 1}));

  // Equal sequences, different maps: instance 1's map is taken.
  JournalDisk tie;
  PairSetup<BrickMapJournalInstanceV2> t(tie.streams);
  ASSERT_EQ(t.Store(9), 0);
  std::memcpy(tie.SnapshotSlot(2, 0), tie.SnapshotSlot(1, 0), kSnapshotRecordSize);
  {
    auto other = Snapshot<BrickMapV2>(10);
    BrickMapJournalInstanceV2 second(tie.streams.brickMapJournal2.get());
    ASSERT_EQ(second.Initialize(kParams, 0), 0);
    // Rewrites slot 0 of instance 2 with sequence 9 but brick 10 set, so both instances now hold
    // the same sequence with different maps.
    ASSERT_EQ(second.UpdateSequenceAndStoreMapSnapshot(other, 9), 0);
  }
  r = t.Scan(map, positions);
  ASSERT_EQ(r.rc, 0);
  // Brick 9 set and brick 10 clear show that instance 1's record was used.
  EXPECT_EQ(map->GetBrickState(9), 1u);
  EXPECT_EQ(map->GetBrickState(10), 0u);
}

// A failed scan beside an empty instance must not read as an empty (all plain) map.
TEST(BrickMapJournalPairTest, AnUnreadableInstanceBesideAnEmptyOneIsAFailure) {
  JournalDisk disk;
  PairSetup<BrickMapJournalInstanceV2> s(disk.streams);
  ASSERT_EQ(s.Store(4), 0);
  std::memset(disk.SnapshotSlot(2, 0), 0, kSlots * kSnapshotRecordSize);  // instance 2 empty
  streams::test::CapturingTracer tracer;
  disk.faulty->FailRead(disk.faulty->read_count());  // instance 1's first read
  std::shared_ptr<IBrickMap> map;
  BrickMapJournalPositions positions;
  // The scan returns instance 1's read error and traces both the instance failure and the case of
  // one damaged and one empty journal.
  ScanResult r = s.Scan(map, positions);
  EXPECT_EQ(r.rc, ulo::result::kMediaError);
  EXPECT_EQ(map, nullptr);
  EXPECT_TRUE(tracer.Contains("failed to scan 1st instance"));
  EXPECT_TRUE(tracer.Contains("one journal is damaged and the other is empty"));

  // With a snapshot in instance 2 that one is used.
  JournalDisk other;
  PairSetup<BrickMapJournalInstanceV2> o(other.streams);
  ASSERT_EQ(o.Store(4), 0);
  // Only instance 1's first read fails; instance 2 holds sequence 4 and is used instead.
  other.faulty->FailRead(other.faulty->read_count());
  r = o.Scan(map, positions);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.sequence, 4u);
  EXPECT_EQ(map->GetBrickState(4), 1u);

  // Both unreadable: the first failure is returned.
  metadata::DiskAccessLayerStreamSet broken = other.streams;
  broken.brickMapJournal1 = std::make_shared<UnreadableStream>(ulo::result::kMediaError);
  // A different code on each stream shows which failure is returned: kMediaError from journal 1,
  // not kAccessDenied from journal 2.
  broken.brickMapJournal2 = std::make_shared<UnreadableStream>(ulo::result::kAccessDenied);
  PairSetup<BrickMapJournalInstanceV2> b(broken);
  tracer.Clear();
  EXPECT_EQ(b.Scan(map, positions).rc, ulo::result::kMediaError);
  EXPECT_TRUE(tracer.Contains("both journals are damaged, reconstructing of brick map is impossible"));
}

TEST(BrickMapJournalPairTest, ANewerRecordThatFailsItsDigestFailsTheScan) {
  JournalDisk disk;
  PairSetup<BrickMapJournalInstanceV2> s(disk.streams);
  ASSERT_EQ(s.Store(3), 0);
  ASSERT_EQ(s.Store(4), 0);
  // The newest record of instance 1 changes between the scan's check and the read of the
  // whole record: the scan fails rather than fall back to the older instance.
  BrickMapJournalInstanceV2 first(disk.streams.brickMapJournal1.get());
  ASSERT_EQ(first.Initialize(kParams, 0), 0);
  // The scan has found sequence 4 in slot 1 before the byte is flipped, so only the full read in
  // GetLatestMapSnapshot meets the bad digest.
  ScanResult r = ScanOf(first);
  ASSERT_EQ(r.sequence, 4u);
  disk.SnapshotSlot(1, 1)[700] ^= 1;
  std::shared_ptr<IBrickMap> map;
  std::uint64_t sequence = 0;
  streams::test::CapturingTracer tracer;
  EXPECT_EQ(first.GetLatestMapSnapshot(map, sequence), ulo::result::kInvalidSignature);
  EXPECT_TRUE(tracer.Contains("digest is not correct"));
  EXPECT_EQ(map, nullptr);
}

TEST(BrickMapJournalPairTest, TheLockGuardsOnlyTheMirror) {
  JournalDisk disk;
  PairSetup<BrickMapJournalInstanceV2> s(disk.streams);
  CountingLock lock;
  std::uint64_t latest = 0;
  std::shared_ptr<streams::IAlignedBuffer> mirrorBuffer;
  ASSERT_EQ(BrickMapV2::CreateAlignedBuffer(kParams, mirrorBuffer), 0);
  BrickMapV2 mirror;
  ASSERT_EQ(mirror.Initialize(kParams, mirrorBuffer), 0);
  // With a lock, a latest-sequence output and a mirror, the store writes both instances, sets
  // latest to 5 and leaves the mirror's buffer equal to instance 2's record.
  ASSERT_EQ(s.pair.UpdateSequenceAndStoreSnapshot(Snapshot<BrickMapV2>(5), 5, lock, &latest, &mirror), 0);
  EXPECT_EQ(latest, 5u);
  EXPECT_EQ(mirror.GetBrickState(5), 1u);
  EXPECT_EQ(std::memcmp(mirrorBuffer->data(), disk.SnapshotSlot(2, 0), kSnapshotRecordSize), 0);
  EXPECT_EQ(std::memcmp(disk.SnapshotSlot(1, 0), disk.SnapshotSlot(2, 0), kSnapshotRecordSize), 0);
  // Without latest or mirror outputs the lock is still taken once, so two stores give two locks
  // and two unlocks.
  ASSERT_EQ(s.pair.UpdateSequenceAndStoreSnapshot(Snapshot<BrickMapV2>(6), 6, lock, nullptr, nullptr), 0);
  EXPECT_EQ(lock.locks, 2);
  EXPECT_EQ(lock.unlocks, 2);

  std::shared_ptr<streams::IAlignedBuffer> shorter;
  ASSERT_EQ(streams::ConstructAlignedBuffer(&shorter), 0);
  ASSERT_EQ(static_cast<streams::AlignedBuffer&>(*shorter).Allocate(0, 512), 0);
  // A buffer too short for a record is refused before the lock is taken and before latest is
  // written, so both keep their values.
  EXPECT_LT(s.pair.UpdateSequenceAndStoreSnapshot(shorter, 7, lock, &latest, nullptr), 0);
  EXPECT_EQ(lock.locks, 2);
  EXPECT_EQ(latest, 5u);
}

TEST(BrickMapJournalPairTest, RecoveryScanReadsUnreadableSlotsAsInvalid) {
  JournalDisk disk;
  PairSetup<BrickMapJournalInstanceV2> s(disk.streams);
  for (std::uint64_t seq = 1; seq <= 3; ++seq) ASSERT_EQ(s.Store(seq), 0);
  disk.faulty->FailRead(disk.faulty->read_count());  // instance 1, slot 0
  std::shared_ptr<IBrickMap> map;
  std::uint64_t sequence = 0;
  // The recovery scan does not fail on the unreadable slot and still returns sequence 3 with its
  // map.
  ASSERT_EQ(s.pair.ScanForRecovery(map, sequence), 0);
  EXPECT_EQ(sequence, 3u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetBrickState(3), 1u);

  // The same read failure in an ordinary scan fails instance 1; instance 2 still serves.
  disk.faulty->FailRead(disk.faulty->read_count());
  BrickMapJournalPositions positions;
  ScanResult r = s.Scan(map, positions);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.sequence, 3u);
  // The failed instance's position comes back as 0.
  EXPECT_EQ(positions.first, 0u);
}

TEST(BrickMapJournalPairTest, CleanupEmptiesBothInstances) {
  JournalDisk disk;
  PairSetup<BrickMapJournalInstanceV1> s(disk.streams);
  for (std::uint64_t seq = 1; seq <= 3; ++seq) ASSERT_EQ(s.Store(seq), 0);
  auto buffer = Snapshot<BrickMapV1>(1);
  // CleanupJournals zeros every slot of both instances, so a later scan sees empty journals and
  // reports sequence 1.
  ASSERT_EQ(s.pair.CleanupJournals(*buffer), 0);
  const std::vector<std::uint8_t> zeros(kSlots * kSnapshotRecordSize, 0);
  EXPECT_EQ(std::memcmp(disk.SnapshotSlot(1, 0), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(std::memcmp(disk.SnapshotSlot(2, 0), zeros.data(), zeros.size()), 0);
  std::shared_ptr<IBrickMap> map;
  BrickMapJournalPositions positions;
  EXPECT_EQ(s.Scan(map, positions).sequence, 1u);
}

}  // namespace
}  // namespace fde::disk_access_layer
