/*
 * Exercises the fault-tolerant container over a TestDisk of two 64-sector volumes. The disk's
 * faulty stream counts writes and can fail a chosen one, while CapturingTracer records trace text
 * for checks. Sector 0 of each volume is its header, and data sector s sits at volume sector s +
 * 1. MakeBaseline gives a flushed, closed container, and EditHeader forges sealed headers to steer
 * election. The tests cover creation, election and repair, rollback, refusal of unusable volumes,
 * hostile headers, and failed flushes judged against their commit point.
 */
#include "ft/container.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ft_test_disk.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::ft {
namespace {

using streams::test::CapturingTracer;
using test::CloneTestDisk;
using test::MakeTestDisk;
using test::TestDisk;

constexpr std::uint64_t kVolumeSectors = 64;
// One sector per volume goes to the header, so the data stream is 63 sectors long.
constexpr std::uint64_t kDataSectors = kVolumeSectors - 1;
constexpr auto kInvalidHeader = static_cast<ulo::ResultCode>(0x80000073u);

// Each sector holds one byte, generation * 31 + first + s cut to eight bits, so a sector's byte
// does not depend on where the pattern starts: Pattern(1, 2, 1) and sector 2 of Pattern(1, 0, n)
// both hold 33.
std::vector<std::uint8_t> Pattern(std::uint8_t generation, std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint8_t> bytes(count * 512);
  for (std::uint64_t s = 0; s < count; ++s) {
    std::memset(bytes.data() + s * 512, static_cast<std::uint8_t>(generation * 31 + first + s), 512);
  }
  return bytes;
}

std::vector<std::uint8_t> ReadAll(streams::ISectorStream& data) {
  std::vector<std::uint8_t> bytes(data.GetStreamSize() * data.GetSectorSize());
  // A failed read is recorded by the expectation, and the buffer is still returned.
  EXPECT_EQ(data.Read(0, data.GetStreamSize(), bytes.data()), 0);
  return bytes;
}

std::shared_ptr<streams::ISectorStream> DataOf(const WritableContainerHolder& container) {
  std::shared_ptr<streams::ISectorStream> data;
  EXPECT_EQ(GetContainerDataStream(container, &data), 0);
  return data;
}

VolumeHeader HeaderOf(TestDisk& disk, std::size_t volume) {
  return VolumeHeader::FromBytes(disk.VolumeSector(volume, 0));
}

// Rewrites a volume's header in the image, sealed with a correct CRC.
void EditHeader(TestDisk& disk, std::size_t volume, std::uint64_t sequence, bool dirty) {
  // The sequence only moves up through IncrementSnapshot, so a target at or below the current one
  // leaves it as is; EditHeader(disk, 0, 1, true) on the baseline only marks the volume dirty.
  VolumeHeader header = HeaderOf(disk, volume);
  while (header.GetSnapshotSequence() < sequence) header.IncrementSnapshot();
  header.SetDirty(dirty);
  // Resealing after the edits keeps the CRC right, so the container judges the header by its
  // sequence and dirty flag rather than as damaged.
  header.UpdateCrc();
  std::memcpy(disk.VolumeSector(volume, 0), header.bytes().data(), VolumeHeader::kSize);
}

// A created container holding generation 1 in every data sector, flushed and closed
// (sequence 1 on both volumes).
TestDisk MakeBaseline() {
  TestDisk disk = MakeTestDisk(kVolumeSectors);
  WritableContainerHolder container;
  EXPECT_EQ(CreateContainerImpl(disk.volumes.data(), 2, nullptr, &container), 0);
  const auto bytes = Pattern(1, 0, kDataSectors);
  EXPECT_EQ(DataOf(container)->Write(0, kDataSectors, bytes.data()), 0);
  EXPECT_EQ(CloseContainer(container, false), 0);
  return disk;
}

TEST(Container, CreateFormatsEveryVolumeAndFlushReplicatesOnlyChangedSectors) {
  TestDisk disk = MakeTestDisk(kVolumeSectors);
  // Filling the whole image with 0xEE makes any sector the flush copies stand out from those it
  // skips.
  std::memset(disk.memory->bytes().data(), 0xEE, disk.memory->bytes().size());
  WritableContainerHolder container;
  ASSERT_EQ(CreateContainerImpl(disk.volumes.data(), 2, nullptr, &container), 0);
  EXPECT_EQ(container->GetMasterIndex(), 0u);
  // Creation writes identical headers to both volumes at sequence 0.
  EXPECT_EQ(HeaderOf(disk, 0).bytes(), HeaderOf(disk, 1).bytes());
  EXPECT_EQ(HeaderOf(disk, 0).GetSnapshotSequence(), 0u);

  const auto bytes = Pattern(2, 10, 10);
  ASSERT_EQ(DataOf(container)->Write(10, 10, bytes.data()), 0);
  ASSERT_EQ(FlushContainer(container), 0);
  std::uint64_t sequence = 0;
  // One flush moves the sequence from 0 to 1.
  ASSERT_EQ(GetContainerSnapshotSequenceImpl(container, &sequence), 0);
  EXPECT_EQ(sequence, 1u);
  EXPECT_EQ(HeaderOf(disk, 1).bytes(), HeaderOf(disk, 0).bytes());
  EXPECT_FALSE(HeaderOf(disk, 1).IsDirty());
  // Data sector 10 is volume sector 11, one past the header.
  EXPECT_EQ(disk.VolumeSector(1, 1 + 10)[0], bytes[0]);
  EXPECT_EQ(disk.VolumeSector(1, 1 + 9)[0], 0xEE);   // never written: not copied
  EXPECT_EQ(disk.VolumeSector(1, 1 + 20)[0], 0xEE);
  ASSERT_EQ(CloseContainer(container, false), 0);
  // A successful close resets the holder.
  EXPECT_FALSE(container);
}

TEST(Container, OpenKeepsTheEarlierVolumeOnEqualSequences) {
  CapturingTracer tracer;
  TestDisk disk = MakeBaseline();
  // Both volumes are sealed clean at sequence 5, so the tie keeps index 0 and no master change is
  // traced.
  EditHeader(disk, 0, 5, false);
  EditHeader(disk, 1, 5, false);
  WritableContainerHolder container;
  ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
  EXPECT_EQ(container->GetMasterIndex(), 0u);
  EXPECT_FALSE(tracer.Contains("Master volume is changed from "));
  EXPECT_EQ(tracer.Count("Skipped good volume:5"), 2u);
}

TEST(Container, OpenElectsTheHighestSequenceAndRepairsOnlyWhenWritable) {
  CapturingTracer tracer;
  TestDisk disk = MakeBaseline();
  EditHeader(disk, 0, 5, false);
  EditHeader(disk, 1, 6, false);
  // Only volume 1 gets this byte, so reading it back shows which volume serves as master.
  disk.VolumeSector(1, 1)[0] = 0x99;  // volume 1 holds newer data in sector 0

  // The read-only open runs on a copy, so that copy's write count can prove it wrote nothing.
  TestDisk readonly_disk = CloneTestDisk(disk);
  ReadonlyContainerHolder readonly;
  auto const_volumes = readonly_disk.ConstVolumes();
  ASSERT_EQ(OpenContainerImpl(const_volumes.data(), 2, &readonly), 0);
  EXPECT_EQ(readonly->GetMasterIndex(), 1u);
  EXPECT_TRUE(tracer.Contains("Master volume is changed from 5 to 6"));
  EXPECT_EQ(readonly_disk.faulty->write_count(), 0u);
  std::shared_ptr<streams::ISectorStream> data;
  ASSERT_EQ(GetContainerDataStreamImpl(readonly, &data), 0);
  EXPECT_EQ(ReadAll(*data)[0], 0x99);
  std::vector<std::uint8_t> sector(512);
  // A read-only container's data stream refuses writes with kNotSupported.
  EXPECT_EQ(data->Write(0, 1, sector.data()), ulo::result::kNotSupported);
  ASSERT_EQ(CloseContainerImpl(readonly), 0);
  EXPECT_EQ(readonly_disk.faulty->write_count(), 0u);

  tracer.Clear();
  WritableContainerHolder container;
  // The writable open over the original image also elects volume 1 and copies its header and
  // changed data to volume 0.
  ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
  EXPECT_EQ(container->GetMasterIndex(), 1u);
  EXPECT_TRUE(tracer.Contains("Found old volume:5"));
  EXPECT_TRUE(tracer.Contains("Volume is replicated"));
  EXPECT_EQ(HeaderOf(disk, 0).bytes(), HeaderOf(disk, 1).bytes());
  EXPECT_EQ(disk.VolumeSector(0, 1)[0], 0x99);
}

TEST(Container, DirtyMainIsRestoredFromTheBackup) {
  CapturingTracer tracer;
  TestDisk disk = MakeBaseline();
  EditHeader(disk, 1, 5, false);
  // Volume 0 is marked dirty at the same sequence, so it fails to load and the clean backup
  // becomes master.
  EditHeader(disk, 0, 5, true);
  disk.VolumeSector(0, 3)[0] = 0x42;  // an unflushed change on the main volume
  WritableContainerHolder container;
  ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
  EXPECT_TRUE(tracer.Contains("), result code is 0x80000073 Failed to load volume. Skipping..."));
  EXPECT_EQ(container->GetMasterIndex(), 1u);
  EXPECT_EQ(ReadAll(*DataOf(container)), Pattern(1, 0, kDataSectors));
  // Repair puts back the baseline byte of data sector 2, which sits in volume sector 3.
  EXPECT_EQ(disk.VolumeSector(0, 3)[0], Pattern(1, 2, 1)[0]);
  EXPECT_EQ(HeaderOf(disk, 0).GetSnapshotSequence(), 5u);
  EXPECT_FALSE(HeaderOf(disk, 0).IsDirty());
}

TEST(Container, FlushWithTheMasterBehindABackupSealsTheMasterFirst) {
  TestDisk disk = MakeBaseline();
  EditHeader(disk, 0, 1, true);  // main dirty: the backup becomes master
  WritableContainerHolder container;
  ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
  ASSERT_EQ(container->GetMasterIndex(), 1u);
  const auto bytes = Pattern(3, 5, 4);
  ASSERT_EQ(DataOf(container)->Write(5, 4, bytes.data()), 0);
  // The close flushes to sequence 2 and replicates to volume 0, leaving equal headers.
  ASSERT_EQ(CloseContainer(container, false), 0);
  EXPECT_EQ(HeaderOf(disk, 0).bytes(), HeaderOf(disk, 1).bytes());
  EXPECT_EQ(HeaderOf(disk, 0).GetSnapshotSequence(), 2u);

  // Reopening a copy shows the four written sectors laid over the baseline.
  TestDisk reopened = CloneTestDisk(disk);
  ASSERT_EQ(OpenContainerImpl(reopened.volumes.data(), 2, &container), 0);
  auto expected = Pattern(1, 0, kDataSectors);
  std::memcpy(expected.data() + 5 * 512, bytes.data(), bytes.size());
  EXPECT_EQ(ReadAll(*DataOf(container)), expected);
}

TEST(Container, RollbackRestoresTheLastFlush) {
  TestDisk disk = MakeBaseline();
  WritableContainerHolder container;
  ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
  const auto bytes = Pattern(4, 0, 8);
  ASSERT_EQ(DataOf(container)->Write(0, 8, bytes.data()), 0);
  // Closing with rollback copies the changed sectors back from the backup, so the sequence stays 1
  // and the reopened data equals the baseline.
  ASSERT_EQ(CloseContainer(container, true), 0);
  EXPECT_EQ(HeaderOf(disk, 0).bytes(), HeaderOf(disk, 1).bytes());
  EXPECT_EQ(HeaderOf(disk, 0).GetSnapshotSequence(), 1u);
  ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
  EXPECT_EQ(ReadAll(*DataOf(container)), Pattern(1, 0, kDataSectors));
}

TEST(Container, OpenRefusesWhenNoSoundVolumeRemains) {
  CapturingTracer tracer;
  struct Case {
    bool main_dirty;
    bool backup_dirty;
    bool corrupt_main;
    bool corrupt_backup;
  } cases[] = {{true, true, false, false}, {false, false, true, true}, {true, false, false, true}};
  for (const Case& c : cases) {
    TestDisk disk = MakeBaseline();
    if (c.main_dirty) EditHeader(disk, 0, 1, true);
    if (c.backup_dirty) EditHeader(disk, 1, 1, true);
    if (c.corrupt_main) disk.VolumeSector(0, 0)[60] ^= 1;
    if (c.corrupt_backup) disk.VolumeSector(1, 0)[120] ^= 1;
    WritableContainerHolder container;
    // Every failing open leaves the holder empty.
    EXPECT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), ulo::result::kUnspecifiedError);
    EXPECT_FALSE(container);
  }
  EXPECT_TRUE(tracer.Contains("No valid volume found"));
}

TEST(Container, OpenNeedsTwoVolumesAndEqualGeometry) {
  CapturingTracer tracer;
  TestDisk disk = MakeBaseline();
  WritableContainerHolder container;
  // The open refuses a single stream, though creation accepts one.
  EXPECT_EQ(OpenContainerImpl(disk.volumes.data(), 1, &container), ulo::result::kUnspecifiedError);
  EXPECT_TRUE(tracer.Contains("Invalid volume list size '1'. Minimum value '2'"));
  // With its only volume dirty, the single-stream open also fails, and the trace reports that no
  // valid volume was found.
  EditHeader(disk, 0, 1, true);
  EXPECT_EQ(OpenContainerImpl(disk.volumes.data(), 1, &container), ulo::result::kUnspecifiedError);
  EXPECT_TRUE(tracer.Contains("No valid volume found"));

  TestDisk uneven = MakeTestDisk(kVolumeSectors, 2);
  std::shared_ptr<streams::ISectorStream> shorter;
  // The second stream is one sector shorter, so both creation and open reject the pair with
  // kInvalidArgument.
  ASSERT_EQ(streams::CreateRelativeSectorStream(uneven.faulty, Extent{kVolumeSectors, kVolumeSectors - 1}, &shorter),
            0);
  std::shared_ptr<streams::ISectorStream> streams[] = {uneven.volumes[0], shorter};
  EXPECT_EQ(CreateContainerImpl(streams, 2, nullptr, &container), ulo::result::kInvalidArgument);
  EXPECT_EQ(OpenContainerImpl(streams, 2, &container), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid volume streams"));
  EXPECT_TRUE(tracer.Contains("Failed to create volume instances"));
  // A null stream array or a zero count is refused as an invalid argument, and the holder stays
  // empty.
  EXPECT_EQ(CreateContainerImpl(nullptr, 2, nullptr, &container), ulo::result::kInvalidArgument);
  EXPECT_EQ(CreateContainerImpl(streams, 0, nullptr, &container), ulo::result::kInvalidArgument);
  EXPECT_FALSE(container);
}

TEST(Container, HostileHeadersFallBackToTheSoundReplica) {
  // Headers sealed with a correct CRC but describing a data area over the header itself, or
  // a sequence that cannot advance: the main is refused and the backup serves.
  for (const int variant : {0, 1}) {
    TestDisk disk = MakeBaseline();
    VolumeHeader hostile;
    if (variant == 0) {
      hostile.Initialize(0, kVolumeSectors * 512);
    } else {
      // Variant 1 sets all eight sequence bytes, then reseals the header as read back.
      std::memset(disk.VolumeSector(0, 0) + VolumeHeader::kSnapshotOffset, 0xFF, 8);
      hostile = VolumeHeader::FromBytes(disk.VolumeSector(0, 0));
      hostile.UpdateCrc();  // sequence 2^64 - 1, sealed
    }
    std::memcpy(disk.VolumeSector(0, 0), hostile.bytes().data(), VolumeHeader::kSize);
    WritableContainerHolder container;
    // In both variants the backup is elected and the main is rewritten from it, giving equal
    // headers.
    ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0) << variant;
    EXPECT_EQ(container->GetMasterIndex(), 1u);
    EXPECT_EQ(ReadAll(*DataOf(container)), Pattern(1, 0, kDataSectors));
    EXPECT_EQ(HeaderOf(disk, 0).bytes(), HeaderOf(disk, 1).bytes());
  }
}

TEST(Container, FailedFlushLeavesItUnmountedAndTheDiskRecoverable) {
  CapturingTracer tracer;
  TestDisk disk = MakeBaseline();
  WritableContainerHolder container;
  ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
  const auto bytes = Pattern(5, 0, 2);
  ASSERT_EQ(DataOf(container)->Write(0, 2, bytes.data()), 0);
  // FailWrite is given the write count at which to fail; the current count plus one is the second
  // write of the flush, the one after the master's seal.
  disk.faulty->FailWrite(disk.faulty->write_count() + 1);  // the backup's dirty marking
  EXPECT_EQ(FlushContainer(container), ulo::result::kMediaError);
  EXPECT_TRUE(tracer.Contains("Failed to replicate main volume to backup volume"));
  std::shared_ptr<streams::ISectorStream> data;
  // After the failed replication the container is left unmounted, so the data stream is refused
  // with kInvalidState.
  EXPECT_EQ(GetContainerDataStream(container, &data), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer.Contains("Main volume is not mounted"));
  EXPECT_FALSE(data);
  // The close fails for the same reason.
  EXPECT_EQ(CloseContainer(container, false), ulo::result::kInvalidState);
  EXPECT_TRUE(container);  // the holder keeps a container it could not close

  TestDisk reopened = CloneTestDisk(disk);
  WritableContainerHolder again;
  // A fresh open of a copy elects the sealed master and finds the two written sectors.
  ASSERT_EQ(OpenContainerImpl(reopened.volumes.data(), 2, &again), 0);
  auto expected = Pattern(1, 0, kDataSectors);
  std::memcpy(expected.data(), bytes.data(), bytes.size());
  EXPECT_EQ(ReadAll(*DataOf(again)), expected);  // the master had been sealed
}

// The seal of the master is the commit point of a flush: whichever one write of the flush
// fails, the flush reports it, and says it committed exactly when the next open finds the
// change (a failed replication is repaired there from the sealed master).
TEST(Container, FlushTellsWhetherItPassedItsCommitPoint) {
  const auto first = Pattern(5, 3, 2);
  const auto second = Pattern(5, 40, 1);
  auto changed = Pattern(1, 0, kDataSectors);
  std::memcpy(changed.data() + 3 * 512, first.data(), first.size());
  std::memcpy(changed.data() + 40 * 512, second.data(), second.size());
  // Opens the baseline and changes it; the flush's writes are counted from `flush_start`.
  const auto change = [&](TestDisk& disk, WritableContainerHolder& container, std::uint64_t* flush_start) {
    // Dropping the previous container first lets each round open the disk anew.
    container.reset();
    ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
    ASSERT_EQ(DataOf(container)->Write(3, 2, first.data()), 0);
    ASSERT_EQ(DataOf(container)->Write(40, 1, second.data()), 0);
    *flush_start = disk.faulty->write_count();
  };
  TestDisk counted = MakeBaseline();
  WritableContainerHolder container;
  std::uint64_t flush_start = 0;
  change(counted, container, &flush_start);
  bool committed = false;
  // An undisturbed run counts how many writes one flush makes.
  ASSERT_EQ(FlushContainer(container, &committed), 0);
  EXPECT_TRUE(committed);
  const std::uint64_t flush_writes = counted.faulty->write_count() - flush_start;
  ASSERT_GE(flush_writes, 5u);  // seal, backup dirty, two runs copied, backup header

  std::uint64_t committed_count = 0;
  // Each round fails a different write of the flush, with the seal as write 0.
  for (std::uint64_t failing = 0; failing < flush_writes; ++failing) {
    SCOPED_TRACE(failing);
    CapturingTracer tracer;
    TestDisk disk = MakeBaseline();
    change(disk, container, &flush_start);
    disk.faulty->FailWrite(flush_start + failing);
    // Presetting the wrong answer proves that the flush sets the flag itself.
    committed = failing == 0;  // the opposite of the expected answer
    EXPECT_EQ(FlushContainer(container, &committed), ulo::result::kMediaError);
    EXPECT_EQ(committed, failing != 0);  // only the seal comes before the commit point
    // The replication failure is traced exactly in the rounds that committed.
    EXPECT_EQ(tracer.Contains("Failed to replicate main volume to backup volume"), committed);
    committed_count += committed;

    TestDisk reopened = CloneTestDisk(disk);
    WritableContainerHolder again;
    ASSERT_EQ(OpenContainerImpl(reopened.volumes.data(), 2, &again), 0);
    // Whichever write failed, the reopen repairs the other volume, and the data is either fully
    // changed or fully the baseline.
    EXPECT_EQ(ReadAll(*DataOf(again)), committed ? changed : Pattern(1, 0, kDataSectors));
    EXPECT_EQ(HeaderOf(reopened, 0).bytes(), HeaderOf(reopened, 1).bytes());  // repaired
  }
  // Every failure after the seal leaves the flush committed.
  EXPECT_EQ(committed_count, flush_writes - 1);
}

TEST(Container, HolderAndStreamLifetime) {
  CapturingTracer tracer;
  WritableContainerHolder empty;
  // Calls on an empty holder return kInvalidArgument and leave their output untouched, as the
  // preset 7 shows.
  EXPECT_EQ(CloseContainer(empty, false), ulo::result::kInvalidArgument);
  EXPECT_EQ(FlushContainer(empty), ulo::result::kInvalidArgument);
  std::uint64_t sequence = 7;
  EXPECT_EQ(GetContainerSnapshotSequenceImpl(empty, &sequence), ulo::result::kInvalidArgument);
  EXPECT_EQ(sequence, 7u);
  EXPECT_TRUE(tracer.Contains("Container is NULL"));

  TestDisk disk = MakeBaseline();
  WritableContainerHolder container;
  ASSERT_EQ(OpenContainerImpl(disk.volumes.data(), 2, &container), 0);
  auto data = DataOf(container);
  EXPECT_EQ(DataOf(container), data);  // the same object every time
  ASSERT_EQ(CloseContainer(container, false), 0);
  // A data stream kept past the close no longer writes into the volume.
  const auto bytes = Pattern(6, 0, 1);
  EXPECT_EQ(data->Write(0, 1, bytes.data()), ulo::result::kInvalidState);
}

TEST(Container, SingleVolumeCreateWorksButRollbackKeepsTheChanges) {
  TestDisk disk = MakeTestDisk(kVolumeSectors, 1);
  WritableContainerHolder container;
  // Creation accepts one stream; with no other volume to copy from, Rollback reports
  // kNotSupported, and the flushing close still succeeds.
  ASSERT_EQ(CreateContainerImpl(disk.volumes.data(), 1, nullptr, &container), 0);
  const auto bytes = Pattern(7, 0, 1);
  ASSERT_EQ(DataOf(container)->Write(0, 1, bytes.data()), 0);
  EXPECT_EQ(container->Rollback(), ulo::result::kNotSupported);
  EXPECT_EQ(CloseContainer(container, false), 0);
}

}  // namespace
}  // namespace fde::ft
