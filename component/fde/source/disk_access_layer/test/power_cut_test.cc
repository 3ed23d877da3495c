// Power cuts at every write of the journals, with the fault-injecting sector stream under the
// stream set over a memory disk: what a restart scans must be a state that was really stored.

#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "journal_disk.h"
#include "metadata/byte_order.h"

namespace fde::disk_access_layer {
namespace {

using test::JournalDisk;
using test::kDataStart;
using test::kParams;

constexpr std::uint64_t kBrick = 4096;
constexpr std::uint32_t kSnapshotSlots = 6;
constexpr std::uint32_t kUserDataSlots = 8;
// Tears: inside the first sector (a snapshot's header sector), inside a user-data record's
// data sectors, and inside its header sector.
constexpr std::uint32_t kTornInFirstSector = 300;
constexpr std::uint32_t kTornInData = 2048;
constexpr std::uint32_t kTornInHeader = 4096 + 20;

std::shared_ptr<IDiskAccessLayerSubsystem> Subsystem() { return test::MakeSubsystem(); }

std::set<std::uint32_t> EncryptedBricks(const IBrickMap& map) {
  std::set<std::uint32_t> bricks;
  for (std::uint32_t i = 0; i < map.GetBrickCount(); ++i)
    if (map.GetBrickState(i) == 1) bricks.insert(i);
  return bricks;
}

std::uint32_t DataBrick(std::uint64_t n) { return static_cast<std::uint32_t>(kDataStart / kBrick + n); }

// ---- The pair ----------------------------------------------------------------------------

template <class Instance>
std::shared_ptr<streams::IAlignedBuffer> MarkedSnapshot(std::uint64_t seq) {
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  EXPECT_EQ(Instance::MapType::CreateAlignedBuffer(kParams, buffer), 0);
  typename Instance::MapType map;
  EXPECT_EQ(map.Initialize(kParams, buffer), 0);
  map.SetBrickState(static_cast<std::uint32_t>(seq), 1);
  return buffer;
}

// Stores 1..count into both instances; returns the index of each store's first write.
template <class Instance>
std::vector<std::uint64_t> StoreRun(JournalDisk& disk, std::uint64_t count) {
  BrickMapJournalImpl<Instance> pair(disk.streams);
  EXPECT_EQ(pair.Initialize(kParams, {}), 0);
  std::vector<std::uint64_t> firstWrite;
  NullBrickMapLock lock;
  for (std::uint64_t seq = 1; seq <= count; ++seq) {
    firstWrite.push_back(disk.faulty->write_count());
    pair.UpdateSequenceAndStoreSnapshot(MarkedSnapshot<Instance>(seq), seq, lock, nullptr, nullptr);
  }
  return firstWrite;
}

template <class Instance>
void PairMatrix() {
  constexpr std::uint64_t kStores = kSnapshotSlots + 3;  // the ring wraps
  JournalDisk reference;
  const std::vector<std::uint64_t> firstWrite = StoreRun<Instance>(reference, kStores);
  const std::uint64_t total = reference.faulty->write_count();
  for (std::uint64_t cut = 0; cut <= total; ++cut) {
    for (std::optional<std::uint32_t> torn : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{kTornInFirstSector}}) {
      JournalDisk disk(kSnapshotSlots);
      disk.faulty->PowerCutAfterWrites(cut, torn);
      StoreRun<Instance>(disk, kStores);
      std::uint64_t completed = 0;  // stores whose first copy is wholly on the disk
      for (std::uint64_t w : firstWrite) completed += w < cut ? 1 : 0;

      BrickMapJournalImpl<Instance> pair(disk.Reopen());
      ASSERT_EQ(pair.Initialize(kParams, {}), 0);
      std::shared_ptr<IBrickMap> map;
      std::uint64_t sequence = 0;
      BrickMapJournalPositions positions;
      ASSERT_EQ(pair.ScanJournalsImpl(0, map, sequence, positions), 0) << "cut " << cut;
      if (completed == 0) {
        EXPECT_EQ(sequence, 1u) << "cut " << cut;
        EXPECT_TRUE(EncryptedBricks(*map).empty()) << "cut " << cut;
        continue;
      }
      EXPECT_EQ(sequence, completed) << "cut " << cut << (torn ? " torn" : "");
      EXPECT_EQ(EncryptedBricks(*map), (std::set<std::uint32_t>{static_cast<std::uint32_t>(completed)}))
          << "cut " << cut;
    }
  }
}

TEST(PowerCutTest, BrickMapJournalPairV2) { PairMatrix<BrickMapJournalInstanceV2>(); }
TEST(PowerCutTest, BrickMapJournalPairV1) { PairMatrix<BrickMapJournalInstanceV1>(); }

// ---- A conversion over both journals -------------------------------------------------------

// What a conversion engine does: for each brick, its data into the user-data journal, the
// brick into the map, the next sequence, and a snapshot whenever one is due.
struct Conversion {
  std::vector<std::uint64_t> userDataWrite;  // index of brick n's user-data write, n from 1
  std::uint64_t cleanupEnd = 0;
};

Conversion Convert(JournalDisk& disk, std::uint32_t version, std::uint64_t bricks) {
  Conversion run;
  auto subsystem = Subsystem();
  std::shared_ptr<IJournalsWriter> writer;
  EXPECT_EQ(subsystem->CreateJournalsWriter(version, kParams, writer), 0);
  writer->InitializeJournals(disk.streams);
  run.cleanupEnd = disk.faulty->write_count();
  std::shared_ptr<IBrickMap> converted;
  EXPECT_EQ(subsystem->CreateBrickMap(version, kParams, converted), 0);
  NullBrickMapLock lock;
  for (std::uint64_t n = 1; n <= bricks; ++n) {
    std::memset(writer->GetUserDataBuffer()->data(), static_cast<int>(n), kBrick);
    run.userDataWrite.push_back(disk.faulty->write_count());
    writer->StoreUserData({kDataStart + n * kBrick, kBrick});
    converted->SetBrickState(DataBrick(n), 1);
    writer->NextSequence();
    if (writer->IsSnapshotNeeded()) {
      converted->CopyDataTo(*writer->GetBrickMapBuffer(), nullptr);
      writer->StoreBrickMapSnapshot(writer->GetCurrentSequence(), lock, nullptr);
    }
  }
  return run;
}

struct Rescan {
  ulo::ResultCode rc;
  std::set<std::uint32_t> bricks;
  std::uint64_t sequence = 0;
};

Rescan ScanJournals(const metadata::DiskAccessLayerStreamSet& streams, std::uint32_t version,
                    test::RecordingByteStream* data = nullptr) {
  test::RecordingByteStream sink;
  std::unique_ptr<IJournalsScanner> scanner;
  Rescan r{};
  r.rc = Subsystem()->CreateJournalsScanner(version, kParams, streams, scanner);
  if (r.rc < 0) return r;
  metadata::UnencryptedAreas none;
  std::shared_ptr<IBrickMap> map;
  std::shared_ptr<IJournalsWriter> writer;
  r.rc = scanner->Scan(1, none, none, data ? data : &sink, map, writer);
  if (r.rc < 0) return r;
  r.bricks = EncryptedBricks(*map);
  r.sequence = writer->GetCurrentSequence();
  return r;
}

std::set<std::uint32_t> Persisted(const Conversion& run, std::uint64_t cut) {
  std::set<std::uint32_t> bricks;
  for (std::size_t i = 0; i < run.userDataWrite.size(); ++i)
    if (run.userDataWrite[i] < cut) bricks.insert(DataBrick(i + 1));
  return bricks;
}

void ConversionMatrix(std::uint32_t version) {
  constexpr std::uint64_t kBricks = kUserDataSlots + 3;
  JournalDisk reference;
  const Conversion run = Convert(reference, version, kBricks);
  const std::uint64_t total = reference.faulty->write_count();
  const std::set<std::uint64_t> userDataWrites(run.userDataWrite.begin(), run.userDataWrite.end());
  ASSERT_GT(total, run.cleanupEnd + kBricks);  // snapshots were stored along the way
  int tornHeaders = 0;
  for (std::uint64_t cut = run.cleanupEnd; cut <= total; ++cut) {
    for (std::optional<std::uint32_t> torn : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{kTornInFirstSector},
                                              std::optional<std::uint32_t>{kTornInData},
                                              std::optional<std::uint32_t>{kTornInHeader}}) {
      JournalDisk disk;
      disk.faulty->PowerCutAfterWrites(cut, torn);
      Convert(disk, version, kBricks);
      const std::set<std::uint32_t> expected = Persisted(run, cut);
      const bool tornHeader = torn == kTornInHeader && userDataWrites.count(cut) != 0;
      const Rescan first = ScanJournals(disk.Reopen(), version);
      if (tornHeader && version == 1) {
        // A V2 header half written fails the chain: the scan refuses, the recovery scan
        // reports the damage.
        EXPECT_EQ(first.rc, ulo::result::kInvalidArgument) << "cut " << cut;
        std::unique_ptr<IUserDataJournalRecoveryScanner> recovery;
        ASSERT_EQ(Subsystem()->CreateUserDataJournalRecoveryScanner(version, kParams, disk.Reopen(), recovery), 0);
        std::shared_ptr<IBrickMap> map;
        ASSERT_EQ(Subsystem()->CreateBrickMap(version, kParams, map), 0);
        UserDataRecoveryResult result;
        bool damaged = false;
        const CancelFlag go{0};
        ASSERT_EQ(recovery->ScanForRecovery(1, go, 1, *map, result, damaged), 0);
        EXPECT_TRUE(damaged) << "cut " << cut;
        EXPECT_TRUE(result.data.empty());
        ++tornHeaders;
        continue;
      }
      ASSERT_EQ(first.rc, 0) << "cut " << cut << " torn " << torn.value_or(0);
      EXPECT_EQ(first.bricks, expected) << "cut " << cut << " torn " << torn.value_or(0);
      const Rescan second = ScanJournals(disk.Reopen(), version);
      ASSERT_EQ(second.rc, 0);
      EXPECT_EQ(second.bricks, first.bricks) << "cut " << cut;
      EXPECT_EQ(second.sequence, first.sequence) << "cut " << cut;
    }
  }
  if (version == 1) {
    EXPECT_EQ(tornHeaders, static_cast<int>(kBricks));
  }
}

TEST(PowerCutTest, ConversionV2) { ConversionMatrix(1); }
TEST(PowerCutTest, ConversionV1) { ConversionMatrix(0); }

// The scanner's own snapshot store cut short: the next scan still finds the same state.
TEST(PowerCutTest, ScannerSnapshotStoreInterrupted) {
  for (std::uint32_t version : {0u, 1u}) {
    for (std::uint64_t cut = 0; cut <= 2; ++cut) {
      for (std::optional<std::uint32_t> torn : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{kTornInFirstSector}}) {
        // A ring of 16 slots: the last snapshot (sequence 4) lags the records (up to 5), so
        // the scan stores one of its own.
        JournalDisk disk(kSnapshotSlots, 16);
        const Conversion run = Convert(disk, version, 5);
        const std::set<std::uint32_t> expected = Persisted(run, ~0ull);
        const std::uint64_t before = disk.faulty->write_count();
        disk.faulty->PowerCutAfterWrites(before + cut, torn);
        const Rescan interrupted = ScanJournals(disk.streams, version);
        ASSERT_EQ(interrupted.rc, 0);
        EXPECT_EQ(disk.faulty->write_count(), before + 2);  // the scanner's snapshot, both copies
        EXPECT_EQ(interrupted.sequence, 5u);
        EXPECT_EQ(interrupted.bricks, expected);
        const Rescan after = ScanJournals(disk.Reopen(), version);
        ASSERT_EQ(after.rc, 0) << "version " << version << " cut " << cut;
        EXPECT_EQ(after.bricks, expected) << "version " << version << " cut " << cut;
        EXPECT_EQ(after.sequence, interrupted.sequence) << "version " << version << " cut " << cut;
      }
    }
  }
}

// A new writer wipes the journals of an earlier conversion; cut anywhere in the wipe, a
// scan gives a state the earlier conversion really stored, or the empty one.
TEST(PowerCutTest, InterruptedCleanup) {
  for (std::uint32_t version : {0u, 1u}) {
    JournalDisk reference;
    const Conversion earlier = Convert(reference, version, 7);
    const std::set<std::uint32_t> stored = Persisted(earlier, ~0ull);
    const std::uint64_t wipeWrites = earlier.cleanupEnd;
    for (std::uint64_t cut = 0; cut <= wipeWrites; ++cut) {
      JournalDisk disk;
      Convert(disk, version, 7);
      std::shared_ptr<IJournalsWriter> writer;
      ASSERT_EQ(Subsystem()->CreateJournalsWriter(version, kParams, writer), 0);
      disk.faulty->PowerCutAfterWrites(disk.faulty->write_count() + cut);
      writer->InitializeJournals(disk.streams);
      const Rescan r = ScanJournals(disk.Reopen(), version);
      ASSERT_EQ(r.rc, 0) << "version " << version << " cut " << cut;
      for (std::uint32_t brick : r.bricks) EXPECT_EQ(stored.count(brick), 1u) << "brick " << brick << " cut " << cut;
      if (cut == wipeWrites) {
        EXPECT_TRUE(r.bricks.empty());
        EXPECT_EQ(r.sequence, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace fde::disk_access_layer
