#include "boot/pbe_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pbe_test_disk.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {

using test::Pattern;
using test::PbeTestDisk;
using test::ReadWholeFile;
using test::WriteWholeFile;

constexpr std::uint64_t kVolumeSectors = 1024;

// A disk whose pre-boot volume was created and closed, as the image composer leaves it.
PbeTestDisk MakeFormattedDisk() {
  PbeTestDisk disk = PbeTestDisk::Make(kVolumeSectors);
  PbeVolume volume;
  EXPECT_EQ(volume.Create(disk.volumes), 0);
  EXPECT_EQ(volume.Close(false), 0);
  return disk;
}

// Saves `content` as PBA.JSN in one open/close round.
void SaveSettings(PbeTestDisk& disk, const std::vector<std::uint8_t>& content) {
  PbeVolume volume;
  ASSERT_EQ(volume.Open(disk.volumes), 0);
  ASSERT_EQ(volume.CreateDirectoryNode(u"EFI\\PBE"), 0);
  ASSERT_EQ(WriteWholeFile(volume, u"EFI\\PBE\\PBA.JSN", content), 0);
  ASSERT_EQ(volume.Close(false), 0);
}

std::optional<std::vector<std::uint8_t>> LoadSettings(PbeTestDisk& disk) {
  PbeVolume volume;
  if (volume.Open(disk.volumes) != 0) return std::nullopt;
  auto content = ReadWholeFile(volume, u"EFI\\PBE\\PBA.JSN");
  EXPECT_EQ(volume.Close(false), 0);
  return content;
}

TEST(PbeVolumeTest, CreateThenOpenGivesAnEmptyVolume) {
  PbeTestDisk disk = MakeFormattedDisk();
  PbeVolume volume;
  ASSERT_EQ(volume.Open(disk.volumes), 0);
  vfs::EnumerationHandle handle = nullptr;
  ASSERT_EQ(volume.EnumerateDirectory(u"", handle), 0);
  vfs::ObjectInfo info;
  EXPECT_EQ(volume.NextObject(&handle, info), ulo::result::kNotFound);
  volume.CloseDirectory(&handle);
  EXPECT_EQ(volume.Close(false), 0);
  // Both replicas hold the same clean state.
  EXPECT_EQ(std::memcmp(disk.VolumeBytes(0), disk.VolumeBytes(1), disk.VolumeByteCount()), 0);
}

TEST(PbeVolumeTest, SavedChangesReachBothReplicas) {
  PbeTestDisk disk = MakeFormattedDisk();
  const auto content = Pattern(20000, 1);
  SaveSettings(disk, content);

  for (std::size_t lost : {0, 1}) {
    PbeTestDisk copy = disk.Clone();
    std::memset(copy.VolumeBytes(lost), 0, copy.VolumeByteCount());
    EXPECT_EQ(LoadSettings(copy), content) << "volume " << lost << " lost";
    // The open repaired the lost replica: now the other one may go.
    std::memset(copy.VolumeBytes(1 - lost), 0, copy.VolumeByteCount());
    EXPECT_EQ(LoadSettings(copy), content) << "volume " << 1 - lost << " lost after repair";
  }
}

TEST(PbeVolumeTest, DiscardLeavesTheVolumeAsItWas) {
  PbeTestDisk disk = MakeFormattedDisk();
  SaveSettings(disk, Pattern(5000, 1));
  const std::vector<std::uint8_t> before = disk.memory->bytes();
  {
    PbeVolume volume;
    ASSERT_EQ(volume.Open(disk.volumes), 0);
    ASSERT_EQ(WriteWholeFile(volume, u"EFI\\PBE\\PBA.JSN", Pattern(9000, 2)), 0);
    ASSERT_EQ(WriteWholeFile(volume, u"NEW.BIN", Pattern(30000, 3)), 0);
    ASSERT_EQ(volume.DeleteNode(u"EFI"), 0);  // the whole tree goes ... and comes back
    ASSERT_EQ(volume.Close(true), 0);
  }
  // Every byte of both replicas, headers included.
  EXPECT_TRUE(disk.memory->bytes() == before);
  EXPECT_EQ(LoadSettings(disk), Pattern(5000, 1));
}

TEST(PbeVolumeTest, DestructionWithoutCloseDiscards) {
  PbeTestDisk disk = MakeFormattedDisk();
  SaveSettings(disk, Pattern(100, 1));
  {
    PbeVolume volume;
    ASSERT_EQ(volume.Open(disk.volumes), 0);
    ASSERT_EQ(WriteWholeFile(volume, u"EFI\\PBE\\PBA.JSN", Pattern(7000, 2)), 0);
  }
  EXPECT_EQ(LoadSettings(disk), Pattern(100, 1));
}

TEST(PbeVolumeTest, CloseWithAnOpenFileKeepsEverythingOpen) {
  PbeTestDisk disk = MakeFormattedDisk();
  PbeVolume volume;
  ASSERT_EQ(volume.Open(disk.volumes), 0);
  ASSERT_EQ(volume.CreateFileNode(u"F.TXT", 10), 0);
  std::shared_ptr<streams::IByteStream> file;
  ASSERT_EQ(volume.OpenFile(u"F.TXT", vfs::kOpenReadWrite, file), 0);
  {
    streams::test::CapturingTracer tracer;
    EXPECT_EQ(volume.Close(false), ulo::result::kFound);
    EXPECT_TRUE(tracer.Contains("Failed to close filesystem"));
  }
  const auto content = Pattern(10, 9);
  ASSERT_EQ(file->Write(0, 10, content.data()), 0);
  file.reset();
  ASSERT_EQ(volume.Close(false), 0);

  PbeVolume again;
  ASSERT_EQ(again.Open(disk.volumes), 0);
  EXPECT_EQ(ReadWholeFile(again, u"F.TXT"), content);
}

TEST(PbeVolumeTest, RefusedStreamsLeaveTheObjectEmpty) {
  PbeTestDisk disk = PbeTestDisk::Make(kVolumeSectors);
  std::shared_ptr<streams::ISectorStream> shorter;
  ASSERT_EQ(streams::CreateRelativeSectorStream(disk.memory, Extent{kVolumeSectors, kVolumeSectors - 1}, &shorter), 0);
  auto other_sector_size = std::make_shared<streams::test::MemorySectorStream>(kVolumeSectors / 8, 4096);

  const PbeVolume::VolumeStreams mismatched[] = {{disk.volumes[0], shorter}, {disk.volumes[0], other_sector_size}};
  for (const auto& streams : mismatched) {
    PbeVolume volume;
    EXPECT_LT(volume.Create(streams), 0);
    EXPECT_LT(volume.Open(streams), 0);
    bool valid = false;
    EXPECT_EQ(volume.IsValidPath(u"", valid), ulo::result::kInvalidState);
  }

  // Room for a container but not for a FAT volume: the format's code, and the container is
  // closed clean (it opens, and holds no file system).
  PbeTestDisk tiny = PbeTestDisk::Make(100);
  PbeVolume volume;
  EXPECT_EQ(volume.Create(tiny.volumes), ulo::result::kMediaError);
  EXPECT_EQ(volume.Open(tiny.volumes), ulo::result::kNotInitialized);
  bool valid = false;
  EXPECT_EQ(volume.IsValidPath(u"", valid), ulo::result::kInvalidState);

  // A blank disk has no container to open.
  PbeTestDisk blank = PbeTestDisk::Make(kVolumeSectors);
  EXPECT_LT(volume.Open(blank.volumes), 0);
}

// A power cut at every write of a save leaves either the old or the new settings, and the
// volume opens and saves again afterwards.
TEST(PbeVolumeTest, PowerCutDuringCloseLeavesOldOrNew) {
  const auto old_content = Pattern(6000, 1);
  const auto new_content = Pattern(11000, 2);
  PbeTestDisk base = MakeFormattedDisk();
  SaveSettings(base, old_content);

  // How many writes the close makes when nothing goes wrong.
  std::uint64_t close_writes = 0;
  {
    PbeTestDisk disk = base.Clone();
    PbeVolume volume;
    ASSERT_EQ(volume.Open(disk.volumes), 0);
    ASSERT_EQ(WriteWholeFile(volume, u"EFI\\PBE\\PBA.JSN", new_content), 0);
    const std::uint64_t before = disk.faulty->write_count();
    ASSERT_EQ(volume.Close(false), 0);
    close_writes = disk.faulty->write_count() - before;
  }
  ASSERT_GT(close_writes, 2u);

  std::size_t saw_old = 0;
  std::size_t saw_new = 0;
  for (std::uint64_t cut = 0; cut <= close_writes; ++cut) {
    for (const bool torn : {false, true}) {
      PbeTestDisk disk = base.Clone();
      {
        PbeVolume volume;
        ASSERT_EQ(volume.Open(disk.volumes), 0);
        ASSERT_EQ(WriteWholeFile(volume, u"EFI\\PBE\\PBA.JSN", new_content), 0);
        const std::uint64_t before = disk.faulty->write_count();
        if (torn) {
          disk.faulty->PowerCutAfterWrites(before + cut, 700);
        } else {
          disk.faulty->PowerCutAfterWrites(before + cut);
        }
        static_cast<void>(volume.Close(false));
      }  // everything after the cut is lost, the destructor's attempts included

      PbeTestDisk next_boot = disk.Clone();
      const auto found = LoadSettings(next_boot);
      ASSERT_TRUE(found.has_value()) << "cut " << cut << (torn ? " torn" : "");
      if (*found == old_content) {
        ++saw_old;
      } else {
        EXPECT_EQ(*found, new_content) << "cut " << cut << (torn ? " torn" : "");
        ++saw_new;
      }
      if (cut == close_writes) {
        EXPECT_EQ(*found, new_content);
      }
      // The volume is usable again.
      SaveSettings(next_boot, Pattern(300, 3));
      EXPECT_EQ(LoadSettings(next_boot), Pattern(300, 3));
    }
  }
  EXPECT_GT(saw_old, 0u);
  EXPECT_GT(saw_new, 0u);
}

}  // namespace
}  // namespace fde::boot
