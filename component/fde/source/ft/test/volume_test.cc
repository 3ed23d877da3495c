/*
 * Tests the volume lifecycle over an in-memory sector stream wrapped in a fault-injecting stream,
 * which logs each write and counts reads so tests can check the exact order of disk writes. Each
 * test builds a VolumeFixture, drives a WritableVolume or ReadonlyVolume through Create, Load,
 * Mount, writes, Flush and Unload, and then inspects both the in-memory copy of the header and the
 * raw sectors. A CapturingTracer collects trace text, so refusals are checked by their result code
 * and by the message they emit. Replication and restore tests use two fixtures, one per replica.
 */
#include "ft/volume.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "endpoint/common/aligned_buffer.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::ft {
namespace {

using streams::test::CapturingTracer;
using streams::test::FaultInjectingSectorStream;
using streams::test::MemorySectorStream;

// Same value volume.cc returns for every rejected header; tests compare against it directly.
constexpr auto kInvalidHeader = static_cast<ulo::ResultCode>(0x80000073u);

struct VolumeFixture {
  // The volume is always given `faulty`, so every access passes through the logging layer;
  // `memory` is kept to read raw sectors behind the volume's back.
  explicit VolumeFixture(std::uint64_t sectors, std::uint16_t sector_size = 512)
      : memory(std::make_shared<MemorySectorStream>(sectors, sector_size)),
        faulty(std::make_shared<FaultInjectingSectorStream>(memory)) {}
  // Decodes the header from byte 0 of the raw stream, i.e. what is really on disk rather than the
  // volume's cached copy.
  VolumeHeader DiskHeader() const { return VolumeHeader::FromBytes(memory->bytes().data()); }
  std::shared_ptr<MemorySectorStream> memory;
  std::shared_ptr<FaultInjectingSectorStream> faulty;
};

// Helper that returns a buffer of n bytes, all set to `value`.
std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

TEST(WritableVolume, CreateSpansTheWholeStreamBehindTheHeader) {
  VolumeFixture f(2048);
  WritableVolume volume(f.faulty);
  ASSERT_EQ(volume.Create(nullptr), 0);
  EXPECT_TRUE(volume.IsLoaded());
  // One 512-byte sector of header, so data starts at byte 512.
  EXPECT_EQ(volume.GetHeader().GetDataOffset(), 512u);
  // 2048 sectors × 512 = 1048576 bytes, minus the 512-byte header, gives 1048064.
  EXPECT_EQ(volume.GetHeader().GetDataSize(), 1048064u);
  // Fixed CRC of a fresh header for this geometry; it changes if the header layout or its defaults
  // change.
  EXPECT_EQ(volume.GetHeader().GetCrc(), 0x3FDEF013u);
  // 2048 volume sectors minus 1 header sector.
  EXPECT_EQ(volume.GetDataStream()->GetStreamSize(), 2047u);
  EXPECT_EQ(f.DiskHeader().bytes(), volume.GetHeader().bytes());

  // Data sector 0 is volume sector 1.
  auto data = Filled(512, 0x5A);
  // Mount allocates the dirty map that data writes record into.
  volume.Mount();
  ASSERT_EQ(volume.GetDataStream()->Write(0, 1, data.data()), 0);
  // Data sector 0 was written, yet the byte shows up in raw sector 1, behind the header.
  EXPECT_EQ(f.memory->sector(1)[0], 0x5A);
}

TEST(WritableVolume, CreateOnFourKibibyteSectors) {
  VolumeFixture f(8, 4096);
  WritableVolume volume(f.faulty);
  ASSERT_EQ(volume.Create(nullptr), 0);
  // The header still takes one whole sector even when that sector is 4096 bytes.
  EXPECT_EQ(volume.GetHeader().GetDataOffset(), 4096u);
  // 8 sectors minus 1 header sector leaves 7 data sectors.
  EXPECT_EQ(volume.GetDataStream()->GetStreamSize(), 7u);
  // Create writes only the header, exactly one sector, and leaves the data area untouched.
  ASSERT_EQ(f.faulty->writes().size(), 1u);
  EXPECT_EQ(f.faulty->writes()[0].sector_count, 1u);
}

TEST(WritableVolume, CreateRefusesStreamsWithoutRoom) {
  CapturingTracer tracer;
  struct Case {
    std::uint64_t sectors;
    std::uint64_t required;
    ulo::ResultCode expected;
    const char* text;
  } cases[] = {
      {0, 0, ulo::result::kInvalidArgument, "Total sectors is 0"},
      {1, 0, ulo::result::kOutOfSpace, "No space for header! Expected at least:1 sectors, Provided:1 sectors"},
      {2048, 2048, ulo::result::kOutOfSpace, "No space for data! Required:2048 sectors, Provided: 2047 sectors"},
      {2048, 2047, 0, "Header:1 sectors, Total Size:2048 sectors"},
  };
  // The tracer lives across all cases, so each case's text only has to have appeared at some
  // point.
  for (const Case& c : cases) {
    VolumeFixture f(c.sectors);
    WritableVolume volume(f.faulty);
    EXPECT_EQ(volume.Create(&c.required), c.expected) << c.sectors;
    EXPECT_TRUE(tracer.Contains(c.text)) << c.text;
    // A volume is loaded only when Create succeeded.
    EXPECT_EQ(volume.IsLoaded(), c.expected == 0);
  }
}

TEST(WritableVolume, CreateRefusesStreamsTheHeaderCannotDescribe) {
  // 2^32 bytes: the header's 32-bit size field would wrap. A window over a small disk
  // stands in for such a stream; nothing is read or written.
  struct Huge final : streams::ISectorStream {
    // Reads and writes report success without doing anything; Create must refuse before it reaches
    // them.
    ulo::ResultCode Read(std::uint64_t, std::uint64_t, void*) const noexcept override { return 0; }
    ulo::ResultCode Write(std::uint64_t, std::uint64_t, const void*) noexcept override { return 0; }
    // 0x800000 sectors × 512 = 2^32 bytes. Create's limit is 0xFFFFFFFF / 512 = 8388607 sectors,
    // so this is one sector too many.
    std::uint64_t GetStreamSize() const noexcept override { return 0x800000; }
    ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
    std::uint16_t GetSectorSize() const noexcept override { return 512; }
    std::uint8_t GetIoAlignment() const noexcept override { return 0; }
  };
  WritableVolume volume(std::make_shared<Huge>());
  EXPECT_EQ(volume.Create(nullptr), ulo::result::kInvalidSize);
  EXPECT_FALSE(volume.IsLoaded());
}

TEST(WritableVolume, FirstWriteMarksTheHeaderDirtyOnDiskBeforeData) {
  VolumeFixture f(64);
  WritableVolume volume(f.faulty);
  ASSERT_EQ(volume.Create(nullptr), 0);
  ASSERT_EQ(volume.Mount(), 0);
  // Writes made by Create and Mount are counted here, so only the writes caused by the data writes
  // are checked below.
  const std::size_t before = f.faulty->writes().size();
  auto data = Filled(2 * 512, 0x11);
  // Data sectors 4–5 go to volume sectors 5–6. Before they are written, the header write that sets
  // the dirty flag lands at sector 0.
  ASSERT_EQ(volume.GetDataStream()->Write(4, 2, data.data()), 0);
  // The header is already dirty, so this write adds only the data sector, with no second header
  // write.
  ASSERT_EQ(volume.GetDataStream()->Write(10, 1, data.data()), 0);
  // One header write (dirty), then the two data writes.
  ASSERT_EQ(f.faulty->writes().size(), before + 3);
  EXPECT_EQ(f.faulty->writes()[before].first_sector, 0u);
  EXPECT_TRUE(f.DiskHeader().IsDirty());
  EXPECT_TRUE(f.DiskHeader().IsValid());
  // Bits are indexed by data sector, not volume sector.
  const Bitmap& map = volume.GetDirtyMap();
  EXPECT_TRUE(map.IsSet(4));
  EXPECT_TRUE(map.IsSet(5));
  EXPECT_TRUE(map.IsSet(10));
  // Sector 6 lies between the two writes and was never written, so its bit stays clear.
  EXPECT_FALSE(map.IsSet(6));

  // A fresh load of the same stream refuses the dirty volume.
  WritableVolume again(f.faulty);
  // Load refuses a header whose dirty flag is set.
  EXPECT_EQ(again.Load(), kInvalidHeader);

  ASSERT_EQ(volume.Unmount(), 0);
  // Flush clears the dirty flag and advances the sequence from 0 to 1.
  ASSERT_EQ(volume.Flush(), 0);
  EXPECT_FALSE(f.DiskHeader().IsDirty());
  EXPECT_EQ(f.DiskHeader().GetSnapshotSequence(), 1u);
  EXPECT_TRUE(volume.GetDirtyMap().IsSet(10));  // kept until the next mount
  // The on-disk header is clean again, so a fresh Load now succeeds.
  EXPECT_EQ(again.Load(), 0);
}

TEST(WritableVolume, FailedDirtyMarkingWritesNoData) {
  CapturingTracer tracer;
  VolumeFixture f(64);
  WritableVolume volume(f.faulty);
  ASSERT_EQ(volume.Create(nullptr), 0);
  ASSERT_EQ(volume.Mount(), 0);
  // Makes the next write fail, which is the header write that MarkDirtySectors issues first.
  f.faulty->FailWrite(f.faulty->write_count());
  auto data = Filled(512, 0x22);
  EXPECT_EQ(volume.GetDataStream()->Write(3, 1, data.data()), ulo::result::kMediaError);
  EXPECT_TRUE(tracer.Contains("Failed to mark dirty sectors"));
  // Data sector 3 is volume sector 4; it still holds the zero it started with, so no data was
  // written after the failure.
  EXPECT_EQ(f.memory->sector(4)[0], 0);
  // The dirty map is committed only after the header write succeeds.
  EXPECT_FALSE(volume.GetDirtyMap().IsSet(3));
  EXPECT_FALSE(volume.GetHeader().IsDirty());
}

TEST(VolumeDiskStream, ValidatesBeforeReachingTheVolumeStream) {
  VolumeFixture f(16);
  WritableVolume volume(f.faulty);
  ASSERT_EQ(volume.Create(nullptr), 0);
  // Loads the header that Create just wrote, through a const view of the same stream.
  ReadonlyVolume readonly(std::shared_ptr<const streams::ISectorStream>(f.faulty));
  ASSERT_EQ(readonly.Load(), 0);
  auto data = readonly.GetDataStream();
  std::vector<std::uint8_t> buffer(2 * 512);
  // The invalid requests below must be rejected before any read reaches the volume stream.
  const std::uint64_t reads = f.faulty->read_count();
  EXPECT_EQ(data->Read(0, 1, nullptr), ulo::result::kInvalidArgument);
  // Sectors 14–15 run past the 15 data sectors (16 minus 1 header sector).
  EXPECT_EQ(data->Read(14, 2, buffer.data()), ulo::result::kInvalidArgument);
  // first + count wraps around 64 bits; this must still be rejected.
  EXPECT_EQ(data->Read(~std::uint64_t{0}, 2, buffer.data()), ulo::result::kInvalidArgument);
  EXPECT_EQ(f.faulty->read_count(), reads);
  // The last data sector alone is in range.
  EXPECT_EQ(data->Read(14, 1, buffer.data()), 0);
  EXPECT_EQ(data->Write(0, 1, buffer.data()), ulo::result::kNotSupported);
  EXPECT_EQ(data->Write(14, 1, buffer.data()), ulo::result::kNotSupported);
  // Out of range is reported as kInvalidArgument even on a read-only stream, so the range check
  // runs before the read-only refusal.
  EXPECT_EQ(data->Write(15, 1, buffer.data()), ulo::result::kInvalidArgument);
  EXPECT_EQ(data->SetStreamSize(1), ulo::result::kNotSupported);
  // The data area size is fixed by the header, even for a writable volume.
  EXPECT_EQ(volume.GetDataStream()->SetStreamSize(1), ulo::result::kNotSupported);

  // A stream kept after its volume unloaded no longer reaches the volume.
  ASSERT_EQ(readonly.Unload(), 0);
  // Unload detached the stream, so a caller-held copy now fails instead of reading.
  EXPECT_EQ(data->Read(0, 1, buffer.data()), ulo::result::kInvalidState);
}

TEST(VolumeDiskStream, RefusesMisalignedBuffers) {
  // The third argument sets the stream's I/O alignment requirement.
  auto memory = std::make_shared<MemorySectorStream>(16, 512, 12);
  WritableVolume volume(memory);
  ASSERT_EQ(volume.Create(nullptr), 0);
  streams::AlignedBuffer buffer;
  ASSERT_EQ(buffer.Allocate(12, 2 * 4096), 0);
  // data() + 512 is not on the alignment the stream requires, while data() itself is.
  EXPECT_EQ(volume.GetDataStream()->Read(0, 1, buffer.data() + 512), ulo::result::kInvalidArgument);
  EXPECT_EQ(volume.GetDataStream()->Read(0, 1, buffer.data()), 0);
}

TEST(BasicVolume, StateTransitionsAreChecked) {
  CapturingTracer tracer;
  VolumeFixture f(16);
  WritableVolume volume(f.faulty);
  // WritableVolume::Mount refuses before the volume is loaded, because it needs the data stream's
  // size.
  EXPECT_EQ(volume.Mount(), ulo::result::kInvalidState);  // not loaded
  EXPECT_EQ(volume.Unload(), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer.Contains("Not loaded"));
  ASSERT_EQ(volume.Create(nullptr), 0);
  // Create leaves the volume loaded, so a second Load is refused.
  EXPECT_EQ(volume.Load(), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer.Contains("Already loaded"));
  ASSERT_EQ(volume.Mount(), 0);
  // Unmount must come before Unload.
  EXPECT_EQ(volume.Unload(), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer.Contains("Volume is mounted"));
  ASSERT_EQ(volume.Unmount(), 0);
  EXPECT_EQ(volume.Unmount(), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer.Contains("Not mounted"));
  ASSERT_EQ(volume.Unload(), 0);
  // After Unload the cached header is zeroed and no data stream remains.
  EXPECT_EQ(volume.GetHeader().bytes(), VolumeHeader::Zeroed().bytes());
  EXPECT_FALSE(volume.GetDataStream());
  EXPECT_EQ(volume.MarkDirtySectors(0, 1), ulo::result::kInvalidState);  // nothing loaded to mark
  ReadonlyVolume readonly(std::shared_ptr<const streams::ISectorStream>(f.faulty));
  // The base volume does not track writes, so it answers kUnexpected, even before Load.
  EXPECT_EQ(readonly.MarkDirtySectors(0, 1), ulo::result::kUnexpected);
}

// Headers that pass their CRC but describe a data area the volume cannot hold.
TEST(BasicVolume, LoadRefusesHeadersWhoseDataAreaLeavesTheStream) {
  CapturingTracer tracer;
  struct Case {
    std::uint32_t offset;
    std::uint32_t size;
  } cases[] = {{0, 512 * 15}, {512, 512 * 16}, {512, 0}, {700, 512}, {512, 100}, {0xFFFFFE00u, 0x400}};
  for (const Case& c : cases) {
    VolumeFixture f(16);
    VolumeHeader header;
    // Initialize produces a header that passes its validity check, so only the data-area check can
    // reject these.
    header.Initialize(c.offset, c.size);
    ASSERT_EQ(header.WriteToStream(*f.faulty), 0);
    WritableVolume volume(f.faulty);
    EXPECT_EQ(volume.Load(), kInvalidHeader) << c.offset << " " << c.size;
    EXPECT_FALSE(volume.IsLoaded());
  }
  EXPECT_TRUE(tracer.Contains("Bad volume data area!"));
}

TEST(WritableVolume, ReplicateCopiesMarkedSectorsThenTheHeader) {
  VolumeFixture fa(32), fb(32);
  WritableVolume source(fa.faulty), target(fb.faulty);
  ASSERT_EQ(source.Create(nullptr), 0);
  ASSERT_EQ(target.Create(nullptr), 0);
  ASSERT_EQ(source.Mount(), 0);
  auto data = Filled(512, 0x77);
  // Data sector 7 is volume sector 8.
  ASSERT_EQ(source.GetDataStream()->Write(7, 1, data.data()), 0);
  ASSERT_EQ(source.Unmount(), 0);
  // ReplicateVolumes refuses a dirty source, so the source is flushed first.
  ASSERT_EQ(source.Flush(), 0);
  const std::size_t before = fb.faulty->writes().size();
  // The source's dirty map has only bit 7 set, so only that one data sector is copied.
  ASSERT_EQ(WritableVolume::ReplicateVolumes(source, target, &source.GetDirtyMap()), 0);
  // Dirty header, the one sector, the clean header.
  ASSERT_EQ(fb.faulty->writes().size(), before + 3);
  // The middle write is the copied sector, at volume sector 8.
  EXPECT_EQ(fb.faulty->writes()[before + 1].first_sector, 8u);
  // The target ends with the source's clean header, including its sequence, both on disk and in
  // memory.
  EXPECT_EQ(fb.DiskHeader().bytes(), source.GetHeader().bytes());
  EXPECT_EQ(target.GetHeader().bytes(), source.GetHeader().bytes());
  EXPECT_EQ(fb.memory->sector(8)[0], 0x77);

  // An all-clear map copies only the header.
  Bitmap clear;
  // 31 bits, one per data sector (32 minus the header), none set.
  ASSERT_EQ(clear.Assign(31, nullptr), 0);
  ASSERT_EQ(WritableVolume::ReplicateVolumes(source, target, &clear), 0);
}

TEST(WritableVolume, ReplicateAndRestoreRefuseUnsafeStates) {
  CapturingTracer tracer;
  VolumeFixture fa(32), fb(32);
  WritableVolume source(fa.faulty), target(fb.faulty);
  ASSERT_EQ(source.Create(nullptr), 0);
  ASSERT_EQ(target.Create(nullptr), 0);
  // Taken before any refusal, so the tests below can show the target's disk header was never
  // touched.
  const auto target_header = fb.DiskHeader().bytes();

  ASSERT_EQ(target.Mount(), 0);
  // The mounted-target check runs before any other.
  EXPECT_EQ(WritableVolume::ReplicateVolumes(source, target, nullptr), ulo::result::kAccessDenied);
  EXPECT_TRUE(tracer.Contains("Unable to replicate opened volume"));
  ASSERT_EQ(target.Unmount(), 0);

  // Writes the dirty flag to the source's disk and cached header.
  ASSERT_EQ(source.MarkDirty(), 0);
  EXPECT_EQ(WritableVolume::ReplicateVolumes(source, target, nullptr), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer.Contains("Source volume is dirty"));
  // The dirty-source refusal happens before the target is marked dirty.
  EXPECT_EQ(fb.DiskHeader().bytes(), target_header);

  const std::size_t writes = fb.faulty->writes().size();
  EXPECT_EQ(target.RestoreFromMaster(source), ulo::result::kAccessDenied);
  EXPECT_TRUE(tracer.Contains("Unable to restore loaded volume"));
  ASSERT_EQ(target.Unload(), 0);
  // The target is unloaded now, yet the master is still dirty.
  EXPECT_EQ(target.RestoreFromMaster(source), ulo::result::kAccessDenied);
  EXPECT_TRUE(tracer.Contains("Source volume is dirty"));
  // No refused call wrote anything to the target.
  EXPECT_EQ(fb.faulty->writes().size(), writes);
}

TEST(WritableVolume, RestoreFromMasterRebuildsAnUnloadedVolume) {
  VolumeFixture fa(32), fb(32);
  WritableVolume master(fa.faulty), target(fb.faulty);
  ASSERT_EQ(master.Create(nullptr), 0);
  // Fills the master's data area with a position-dependent pattern, so any misplaced or missing
  // sector shows up in the comparison.
  for (std::size_t i = 512; i < fa.memory->bytes().size(); ++i) fa.memory->bytes()[i] = static_cast<std::uint8_t>(i);
  // The target has no valid header to start from.
  std::memset(fb.memory->bytes().data(), 0xCD, fb.memory->bytes().size());  // garbage, no header
  ASSERT_EQ(target.RestoreFromMaster(master), 0);
  // Restore writes the disk but leaves the volume unloaded; it has to be loaded separately.
  EXPECT_FALSE(target.IsLoaded());
  EXPECT_EQ(fb.memory->bytes(), [&] {
    auto expected = fa.memory->bytes();
    // The target's header sector holds zeros behind the 128-byte header, covering what was 0xCD.
    // The expected image takes that from the master image.
    std::fill(expected.begin() + 128, expected.begin() + 512, 0);  // header sector padding
    return expected;
  }());
  // The final header written is clean, so Load accepts the restored volume.
  ASSERT_EQ(target.Load(), 0);
}

}  // namespace
}  // namespace fde::ft
