/*
 * Unit tests of the V2 and V1 journal writers, the journals scanner and the subsystem factory, run
 * over the JournalDisk memory image. A writer comes either from the subsystem, which opens and
 * wipes the journals, or is built bare and given a starting sequence and positions. A scan reopens
 * the same areas straight over memory. It replays user-data records newer than the last snapshot
 * into the brick map and writes the newest record's data to a RecordingByteStream. It then hands
 * out a writer that continues the sequence. StoreBrick and StoreSnapshot need a writer whose
 * journals are already open.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "journal_disk.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::disk_access_layer {
namespace {

using test::JournalDisk;
using test::kDataStart;
using test::kParams;

// Matches the 4 KiB brick size in kParams, so one user-data record carries exactly one brick.
constexpr std::uint64_t kBrick = 4096;

std::shared_ptr<IDiskAccessLayerSubsystem> Subsystem() { return test::MakeSubsystem(); }

// A V2 writer as the subsystem hands it out, opened over the disk's journals.
std::shared_ptr<JournalsWriterV2> OpenedWriter(JournalDisk& disk) {
  std::shared_ptr<IJournalsWriter> writer;
  // Version 1 from the subsystem is the V2 writer, which is why the static cast below is taken as
  // given. On a fresh writer, InitializeJournals wipes both journals.
  EXPECT_EQ(Subsystem()->CreateJournalsWriter(1, kParams, writer), 0);
  EXPECT_EQ(writer->InitializeJournals(disk.streams), 0);
  return std::static_pointer_cast<JournalsWriterV2>(writer);
}

// Stores one brick of user data for brick `brick` of the data region and moves on.
void StoreBrick(IJournalsWriter& writer, std::uint64_t brick, std::uint8_t fill) {
  // The buffer must be filled first because StoreUserData takes no data argument and stores what
  // the writer's buffer holds. For example, brick 3 lands at kDataStart + 12 KiB.
  std::memset(writer.GetUserDataBuffer()->data(), fill, kBrick);
  ASSERT_EQ(writer.StoreUserData({kDataStart + brick * kBrick, kBrick}), 0);
}

// The writer's brick-map buffer made to hold `map`, then stored under `sequence`.
void StoreSnapshot(IJournalsWriter& writer, const IBrickMap& map, std::uint64_t sequence) {
  // StoreBrickMapSnapshot takes only a sequence and a lock, so the map must first be copied into
  // the writer's own brick-map buffer.
  ASSERT_EQ(map.CopyDataTo(*writer.GetBrickMapBuffer(), nullptr), 0);
  NullBrickMapLock lock;
  ASSERT_EQ(writer.StoreBrickMapSnapshot(sequence, lock, nullptr), 0);
}

// Result of one scan; map and writer stay null when the scanner could not be created or Scan
// failed before filling them.
struct Scanned {
  ulo::ResultCode rc;
  std::shared_ptr<IBrickMap> map;
  std::shared_ptr<IJournalsWriter> writer;
};

Scanned ScanDisk(const metadata::DiskAccessLayerStreamSet& streams, streams::IByteStream* data, std::uint32_t version = 1) {
  std::unique_ptr<IJournalsScanner> scanner;
  Scanned s{};
  s.rc = Subsystem()->CreateJournalsScanner(version, kParams, streams, scanner);
  // A negative code means no scanner exists, so Scan is skipped.
  if (s.rc < 0) return s;
  metadata::UnencryptedAreas none;
  // Both area lists are left empty; replayed user data goes to `data`.
  s.rc = scanner->Scan(1, none, none, data, s.map, s.writer);
  return s;
}

TEST(JournalsWriterTest, AFreshWriterWipesAndIsBehindByOne) {
  JournalDisk disk;
  // 0x77 over all six snapshot slots of instance 1 shows the wipe: afterwards slot 3 starts with
  // zero and user-data slot 5 holds a no-data header.
  std::memset(disk.SnapshotSlot(1, 0), 0x77, 6 * test::kSnapshotRecordSize);
  auto writer = OpenedWriter(disk);
  // A fresh writer sits at sequence 1 with no snapshot stored for it, so it is behind until
  // snapshot 1 is stored; a snapshot is not yet needed.
  EXPECT_EQ(writer->GetCurrentSequence(), 1u);
  EXPECT_TRUE(writer->IsSnapshotBehind());
  EXPECT_FALSE(writer->IsSnapshotNeeded());
  EXPECT_EQ(disk.SnapshotSlot(1, 3)[0], 0);
  EXPECT_TRUE(IsNoDataHeader(UserDataRecordHeaderV2::Decode(disk.UserDataSlot(5) + kBrick)));
  NullBrickMapLock lock;
  ASSERT_EQ(writer->StoreBrickMapSnapshot(1, lock, nullptr), 0);
  EXPECT_FALSE(writer->IsSnapshotBehind());

  // A writer started with a sequence opens the journals without wiping them.
  JournalsWriterV2 resumed;
  // Positions {1,1} and sequence 1 make this a resumed writer. The unchanged write count proves
  // InitializeJournals then writes nothing, and a second call returns kAlreadyDone.
  ASSERT_EQ(resumed.Initialize(kParams, {1, 1}, 1), 0);
  const auto writes = disk.faulty->write_count();
  ASSERT_EQ(resumed.InitializeJournals(disk.streams), 0);
  EXPECT_EQ(disk.faulty->write_count(), writes);
  EXPECT_EQ(resumed.InitializeJournals(disk.streams), ulo::result::kAlreadyDone);
}

TEST(JournalsWriterTest, GuardsBeforeTheJournalsAreOpen) {
  streams::test::CapturingTracer tracer;
  JournalsWriterV2 bare;
  JournalDisk disk;
  // InitializeJournals before Initialize fails and traces that the buffers are missing.
  EXPECT_EQ(bare.InitializeJournals(disk.streams), ulo::result::kNotInitialized);
  EXPECT_TRUE(tracer.Contains("buffers are not initialized"));
  ASSERT_EQ(bare.Initialize(kParams, {}, 0), 0);
  EXPECT_EQ(bare.Initialize(kParams, {}, 0), ulo::result::kAlreadyDone);
  bool stored = false;
  NullBrickMapLock lock;
  // After Initialize but before InitializeJournals, every store and the cleanup return
  // kNotInitialized.
  EXPECT_EQ(bare.StoreUserData({kDataStart, 1}), ulo::result::kNotInitialized);
  EXPECT_EQ(bare.StoreSyncData(stored), ulo::result::kNotInitialized);
  EXPECT_EQ(bare.StoreBrickMapSnapshot(1, lock, nullptr), ulo::result::kNotInitialized);
  EXPECT_EQ(bare.CleanupJournals(), ulo::result::kNotInitialized);
  EXPECT_TRUE(tracer.Contains("journals are not initialized"));
  EXPECT_FALSE(bare.IsSnapshotNeeded());
}

TEST(JournalsWriterTest, SnapshotIsDueAfterAQuarterOfTheRing) {
  // 100 user-data slots make a quarter of the ring 25 steps. Starting at 10, 24 steps reach 34
  // with no snapshot due, and the 25th step makes one due.
  JournalDisk disk(6, 100);
  JournalsWriterV2 writer;
  ASSERT_EQ(writer.Initialize(kParams, {}, 10), 0);
  ASSERT_EQ(writer.InitializeJournals(disk.streams), 0);
  for (int i = 0; i < 24; ++i) writer.NextSequence();
  EXPECT_EQ(writer.GetCurrentSequence(), 34u);
  EXPECT_FALSE(writer.IsSnapshotNeeded());
  writer.NextSequence();
  EXPECT_TRUE(writer.IsSnapshotNeeded());
}

TEST(JournalsWriterTest, PendingSyncExtentsMergeAndCount) {
  JournalsWriterV2 writer;
  // A thousand adjacent bricks merge into one extent of 1000 bricks without a sync being needed.
  for (int i = 0; i < 1000; ++i) writer.AddPendingSyncExtent({std::uint64_t(i) * kBrick, kBrick});
  EXPECT_FALSE(writer.IsSyncNeeded());
  EXPECT_EQ(writer.GetPendingSyncExtent(), (Extent{0, 1000 * kBrick}));
  // The 1001st add is already covered by the extent, yet it makes a sync needed. So the need
  // follows the number of adds, not the extent's size.
  writer.AddPendingSyncExtent({0, kBrick});
  EXPECT_TRUE(writer.IsSyncNeeded());
  // NextSequence clears both the pending extent and the sync need.
  writer.NextSequence();
  EXPECT_FALSE(writer.IsSyncNeeded());
  EXPECT_EQ(writer.GetPendingSyncExtent(), (Extent{0, 0}));

  // A touching, overlapping or leading extent widens the pending one and returns true. One past a
  // gap replaces it and returns false. An empty extent changes nothing and counts as merged.
  const struct {
    Extent pending, extent, result;
    bool merged;
  } cases[] = {
      {{0x1000, 0x1000}, {0x2000, 0x1000}, {0x1000, 0x2000}, true},  // touching
      {{0x1000, 0x1000}, {0x3000, 0x1000}, {0x3000, 0x1000}, false},  // a gap replaces
      {{0x1000, 0x1000}, {0x1800, 0x100}, {0x1000, 0x1000}, true},   // inside
      {{0x3000, 0x1000}, {0x1000, 0x2000}, {0x1000, 0x3000}, true},  // before, touching
      {{0x1000, 0x1000}, {0x5000, 0}, {0x1000, 0x1000}, true},       // empty extent
  };
  for (const auto& c : cases) {
    JournalsWriterV2 w;
    w.AddPendingSyncExtent(c.pending);
    EXPECT_EQ(w.AddPendingSyncExtent(c.extent), c.merged);
    EXPECT_EQ(w.GetPendingSyncExtent(), c.result);
  }
}

TEST(JournalsScannerTest, WipedJournalsGiveAnEmptyMapAndAWriterAtOne) {
  JournalDisk disk;
  OpenedWriter(disk);
  test::RecordingByteStream data;
  const auto writes = disk.faulty->write_count();
  // The journals were just wiped, so the scan finds nothing to replay and stores no snapshot. It
  // returns an empty map and a writer at sequence 1 with positions {0,0}.
  Scanned s = ScanDisk(disk.streams, &data);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.map->GetEncryptedSize(), 0u);
  EXPECT_EQ(disk.faulty->write_count(), writes);  // no snapshot stored
  auto& writer = static_cast<JournalsWriterV2&>(*s.writer);
  EXPECT_EQ(writer.GetCurrentSequence(), 1u);
  EXPECT_EQ(writer.GetLatestStoredSequence(), 1u);
  EXPECT_EQ(writer.GetPositions(), (BrickMapJournalPositions{0, 0}));
  EXPECT_FALSE(writer.IsCleanupRequested());
}

// Snapshot 9, then user data up to sequence 12: the scan replays 9..12, stores the result
// as snapshot 12 and hands out a writer that continues there.
TEST(JournalsScannerTest, ReplaysNewerRecordsAndStoresTheResult) {
  JournalDisk disk;
  auto writer = OpenedWriter(disk);
  std::shared_ptr<IBrickMap> map;
  ASSERT_EQ(Subsystem()->CreateBrickMap(1, kParams, map), 0);
  while (writer->GetCurrentSequence() < 9) writer->NextSequence();
  // Brick 0 of the data region is set in snapshot 9. Bricks 1 to 4 follow under sequences 9 to 12,
  // so after replay bricks 0..4 are encrypted and brick 5 is not.
  map->SetExtentState({kDataStart, kBrick}, 1);
  StoreSnapshot(*writer, *map, 9);
  for (std::uint64_t brick = 1; brick <= 4; ++brick) {
    StoreBrick(*writer, brick, static_cast<std::uint8_t>(brick));
    if (brick < 4) writer->NextSequence();
  }
  EXPECT_EQ(writer->GetCurrentSequence(), 12u);

  test::RecordingByteStream data;
  Scanned s = ScanDisk(disk.Reopen(), &data);
  ASSERT_EQ(s.rc, 0);
  EXPECT_TRUE(s.map->IsExtentEncrypted({kDataStart, 5 * kBrick}));
  EXPECT_TRUE(s.map->IsExtentNotEncrypted({kDataStart + 5 * kBrick, kBrick}));
  // Only one data write reaches the stream: the record under sequence 12, which holds brick 4.
  ASSERT_EQ(data.writes.size(), 1u);
  EXPECT_EQ(data.writes[0].offset, kDataStart + 4 * kBrick);
  EXPECT_EQ(s.writer->GetCurrentSequence(), 12u);
  EXPECT_FALSE(s.writer->IsSnapshotBehind());

  // The stored snapshot makes a second scan find nothing newer.
  test::RecordingByteStream again;
  Scanned second = ScanDisk(disk.Reopen(), &again);
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.writer->GetCurrentSequence(), 12u);
  // The first 38 bytes of the two map buffers are left out of the comparison; every byte after
  // them must match.
  EXPECT_EQ(std::memcmp(second.map->GetDataBuffer()->data() + 38, s.map->GetDataBuffer()->data() + 38,
                        s.map->GetDataBuffer()->size() - 38),
            0);
}

TEST(JournalsScannerTest, V1JournalsRoundTrip) {
  JournalDisk disk;
  std::shared_ptr<IJournalsWriter> writer;
  // Version 0 is V1. Snapshot 1 is empty, brick 2 is stored under sequence 1 and brick 3 under
  // sequence 2; the scan marks both and writes only the newest data, filled with 0x33.
  ASSERT_EQ(Subsystem()->CreateJournalsWriter(0, kParams, writer), 0);
  ASSERT_EQ(writer->InitializeJournals(disk.streams), 0);
  std::shared_ptr<IBrickMap> map;
  ASSERT_EQ(Subsystem()->CreateBrickMap(0, kParams, map), 0);
  StoreSnapshot(*writer, *map, 1);
  StoreBrick(*writer, 2, 0x22);
  writer->NextSequence();
  StoreBrick(*writer, 3, 0x33);
  test::RecordingByteStream data;
  Scanned s = ScanDisk(disk.Reopen(), &data, 0);
  ASSERT_EQ(s.rc, 0);
  EXPECT_TRUE(s.map->IsExtentEncrypted({kDataStart + 2 * kBrick, 2 * kBrick}));
  EXPECT_EQ(s.writer->GetCurrentSequence(), 2u);
  ASSERT_EQ(data.writes.size(), 1u);
  EXPECT_EQ(data.writes[0].bytes[0], 0x33);
}

// ---- The subsystem -----------------------------------------------------------------------

TEST(DiskAccessLayerSubsystemTest, UnknownVersionsAreRefusedByName) {
  auto subsystem = Subsystem();
  JournalDisk disk;
  streams::test::CapturingTracer tracer;
  std::shared_ptr<IBrickMap> map;
  std::shared_ptr<IJournalsInfo> info;
  std::unique_ptr<IJournalsScanner> scanner;
  std::shared_ptr<IJournalsWriter> writer;
  std::unique_ptr<IBrickMapJournalRecoveryScanner> pair;
  std::unique_ptr<IUserDataJournalRecoveryScanner> udScanner;
  // Each factory refuses an unknown version with kInvalidArgument, leaves its output empty and
  // traces a message naming the object and the version.
  EXPECT_EQ(subsystem->CreateBrickMap(2, kParams, map), ulo::result::kInvalidArgument);
  EXPECT_EQ(subsystem->CreateJournalsInfo(2, info), ulo::result::kInvalidArgument);
  EXPECT_EQ(subsystem->CreateJournalsScanner(2, kParams, disk.streams, scanner), ulo::result::kInvalidArgument);
  EXPECT_EQ(subsystem->CreateJournalsWriter(7, kParams, writer), ulo::result::kInvalidArgument);
  EXPECT_EQ(subsystem->CreateBrickMapJournalRecoveryScanner(2, kParams, disk.streams, pair),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(subsystem->CreateUserDataJournalRecoveryScanner(2, kParams, disk.streams, udScanner),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(!map && !info && !scanner && !writer && !pair && !udScanner);
  for (const char* text : {"don`t know how to create brick map of version 2",
                           "don`t know how to create journals info of version 2",
                           "don`t know how to create journals scanner of version 2",
                           "don`t know how to create journal writer of version 7",
                           "don`t know how to create brick map journal recovery scanner of version 2",
                           "don`t know how to create user data journal recovery scanner of version 2"})
    EXPECT_TRUE(tracer.Contains(text)) << text;
}

TEST(DiskAccessLayerSubsystemTest, CreatesEveryObjectOfBothVersions) {
  auto subsystem = Subsystem();
  JournalDisk disk;
  for (std::uint32_t version : {0u, 1u}) {
    std::shared_ptr<IBrickMap> map;
    // For a 1 GiB disk with 32 KiB bricks the map holds 32768 bricks. Its buffer is 8704 bytes in
    // V2 and 4608 in V1.
    ASSERT_EQ(subsystem->CreateBrickMap(version, {1ull << 30, 32768, 512}, map), 0);
    EXPECT_EQ(map->GetBrickCount(), 32768u);
    EXPECT_EQ(map->GetDataBuffer()->size(), version == 1 ? 8704u : 4608u);
    std::unique_ptr<IBrickMapJournalRecoveryScanner> pair;
    ASSERT_EQ(subsystem->CreateBrickMapJournalRecoveryScanner(version, kParams, disk.streams, pair), 0);
    std::unique_ptr<IUserDataJournalRecoveryScanner> udScanner;
    ASSERT_EQ(subsystem->CreateUserDataJournalRecoveryScanner(version, kParams, disk.streams, udScanner), 0);
    std::uint64_t sequence = 0;
    // On the journals just opened, the recovery scan of the pair finds sequence 1.
    ASSERT_EQ(pair->ScanForRecovery(map, sequence), 0);
    EXPECT_EQ(sequence, 1u);
  }
  std::shared_ptr<IBrickMap> map;
  // A brick size of 3 is refused, and no map is handed out.
  EXPECT_EQ(subsystem->CreateBrickMap(1, {1000, 3, 512}, map), ulo::result::kInvalidArgument);
  EXPECT_EQ(map, nullptr);
}

TEST(DiskAccessLayerSubsystemTest, AdvisedJournalSizes) {
  auto subsystem = Subsystem();
  std::shared_ptr<IJournalsInfo> v2, v1;
  ASSERT_EQ(subsystem->CreateJournalsInfo(1, v2), 0);
  ASSERT_EQ(subsystem->CreateJournalsInfo(0, v1), 0);
  // A 1 GiB disk gets 128 user-data records of 33280 bytes in both versions. It also gets 26
  // snapshot records, of 8704 bytes in V2 and 4608 in V1. For 1 TiB, a maxSize of 0 gives the same
  // sizes as 0xFFFFFFFF. At 16 KiB the user-data journal is 0 while the map journal stays at 2
  // KiB.
  const struct {
    std::uint64_t disk, maxSize;
    std::uint64_t udV2, bmV2, udV1, bmV1;
  } cases[] = {
      {1ull << 30, 0xFFFFFFFF, 128 * 33280ull, 26 * 8704ull, 128 * 33280ull, 26 * 4608ull},
      {1ull << 26, 0xFFFFFFFF, 77 * 8704ull, 16 * 2560ull, 77 * 8704ull, 16 * 1536ull},
      {1ull << 40, 0xFFFFFFFF, 128 * ((1ull << 20) + 512), 26 * (512 + (1ull << 18)), 128 * ((1ull << 20) + 512),
       26 * (512 + (1ull << 17))},
      {1ull << 40, 0, 128 * ((1ull << 20) + 512), 26 * (512 + (1ull << 18)), 128 * ((1ull << 20) + 512),
       26 * (512 + (1ull << 17))},
      {1ull << 14, 0xFFFFFFFF, 0, 2 * 1024ull, 0, 2 * 1024ull},  // a hundredth holds no record
  };
  for (const auto& c : cases) {
    std::uint64_t bm = 0, ud = 0;
    v2->CalcAdvisedJournalSizes(c.disk, 512, c.maxSize, bm, ud);
    EXPECT_EQ(ud, c.udV2) << c.disk;
    EXPECT_EQ(bm, c.bmV2) << c.disk;
    v1->CalcAdvisedJournalSizes(c.disk, 512, c.maxSize, bm, ud);
    EXPECT_EQ(ud, c.udV1) << c.disk;
    EXPECT_EQ(bm, c.bmV1) << c.disk;
  }
  // A record is a brick plus its header, rounded up to whole sectors. A 476-byte brick fits with
  // either header in 512 bytes, and a 1 MiB brick takes one extra sector. At 477 the V2 header
  // spills into a second sector, while V1 still fits.
  EXPECT_EQ(v2->GetUserDataRecordSize(1u << 20, 512), (1u << 20) + 512);
  EXPECT_EQ(v1->GetUserDataRecordSize(1u << 20, 512), (1u << 20) + 512);
  EXPECT_EQ(v2->GetUserDataRecordSize(476, 512), 512u);
  EXPECT_EQ(v1->GetUserDataRecordSize(476, 512), 512u);
  EXPECT_EQ(v2->GetUserDataRecordSize(477, 512), 1024u);
  EXPECT_EQ(v1->GetUserDataRecordSize(477, 512), 512u);
  // For a disk of 1e9 bytes with 32 KiB bricks, the map is 8192 bytes in V2 and 4608 in V1.
  EXPECT_EQ(v2->GetBrickMapSize(1000000000, 32768, 512), 8192u);
  EXPECT_EQ(v1->GetBrickMapSize(1000000000, 32768, 512), 4608u);
}

TEST(DiskAccessLayerSubsystemTest, DigestRecordsCompareTheirCountedBytes) {
  // Only the first 20 counted bytes and the algorithm are compared. A change at byte 25 is
  // ignored, while one at byte 19 or a different algorithm makes the digests unequal.
  EmbeddedDigest a{2, 20, {}};
  EmbeddedDigest b = a;
  b.digest[25] = 1;
  EXPECT_TRUE(IsDigestEqual(a, b));
  b.digest[19] = 1;
  EXPECT_FALSE(IsDigestEqual(a, b));
  EmbeddedDigest c = a;
  c.algorithm = 3;
  EXPECT_FALSE(IsDigestEqual(a, c));
}

}  // namespace
}  // namespace fde::disk_access_layer
