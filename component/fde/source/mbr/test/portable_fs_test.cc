/*
 * Tests the FAT32 image built for the portable reader. First it checks PrecomposeFat32's geometry
 * and directory plan against worked numbers and limits. Then it checks ComposePortableFs's full
 * image, both byte by byte and, when dosfstools and mtools are installed, with fsck.fat and
 * mdir/mcopy. PortableImageTest switches into a fresh temporary directory, writes the reader file
 * there and composes with a fixed clock, so the timestamps and volume id can be predicted. The
 * last test checks FatBootSector::GetFirstDataSector on a hand-filled FAT16 sector.
 */
#include "mbr/portable_fs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "mbr/byte_order.h"
#include "mbr/test/host_tools.h"
#include "platform/machine.h"
#include "platform/path_resolver.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::mbr {
namespace {

// The reader's size in bytes; at 4096-byte clusters it needs ceil(1000000 / 4096) = 245 clusters.
constexpr std::uint32_t kReaderSize = 1000000;
constexpr std::uint64_t kGiB = 1ull << 30;

// 2026-12-11 12:00:00 UTC as a FILETIME.
platform::FILETIME FixedTime() {
  // Adds the seconds between the FILETIME epoch and the Unix epoch to the Unix second count, then
  // scales to 100-nanosecond ticks.
  const std::uint64_t ticks = (1796990400ull + 11644473600ull) * 10000000ull;
  // FILETIME takes the low 32 bits of the tick count first, then the high 32 bits.
  return platform::FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// Directory names are the 11 padded 8.3 bytes, e.g. "FDE_PR  BIN".
std::string NameOf(const PortableFileEntry& entry) { return std::string(entry.name.begin(), entry.name.end()); }

// The worked examples: the numbers of the boot sector, the plan and the image size.
TEST(PortableFsTest, PrecomposeMatchesWorkedExamples) {
  // Each row also bears out first_data_sector = 32 + fat_size, e.g. 2078 = 32 + 2046.
  struct Case {
    std::uint64_t disk_size;
    std::uint16_t sector_size;
    std::uint32_t spc, fat_size, first_data_sector, data_clusters, used_clusters, used_end_sector, image_size;
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t>> plan;  // name, first, count, size
  };
  // Row 2 shows the split into shares: 262111 data clusters less 32 used leaves 262079 = 131072 +
  // 131007. A full share of 131072 clusters at 32 KiB is 4 GiB, so that entry's size saturates at
  // 0xFFFFFFFF, while 131007 * 32768 = 4292837376 fits.
  const Case cases[] = {
      {kGiB, 512, 8, 2046, 2078, 261883, 246, 4046, 2075648,
       {{"ENCRYPTED  ", 0, 0, 0}, {"FDE_PR  BIN", 3, 245, kReaderSize}, {"QVEN0000FDE", 248, 261637, 1071665152}}},
      {8 * kGiB, 512, 64, 2048, 2080, 262111, 32, 4128, 2117632,
       {{"ENCRYPTED  ", 0, 0, 0},
        {"FDE_PR  BIN", 3, 31, kReaderSize},
        {"QVEN0000FDE", 34, 131072, 0xFFFFFFFF},
        {"QVEN0001FDE", 34 + 131072, 131007, 4292837376u}}},
      {kGiB, 4096, 1, 256, 288, 0, 246, 534, 2220032, {}},
  };
  for (const Case& c : cases) {
    Fat32Layout layout;
    layout.sector_size = c.sector_size;
    // The volume starts after 8 leading sectors, e.g. (1073741824 - 4096) / 512 = 2097144 sectors
    // for 1 GiB.
    layout.total_sectors = (c.disk_size - 8ull * c.sector_size) / c.sector_size;
    layout.files = {{"FDE_PR.BIN", kReaderSize}};
    std::unique_ptr<Fat32Context> context;
    std::uint32_t bytes = 0;
    ASSERT_EQ(PrecomposeFat32(layout, &context, &bytes), 0) << c.disk_size;
    const std::uint8_t* bs = context->boot_sector.bytes.data();
    EXPECT_EQ(bs[13], c.spc);
    EXPECT_EQ(le::Read32(bs + 36), c.fat_size);
    EXPECT_EQ(le::Read32(bs + 32), layout.total_sectors);
    EXPECT_EQ(context->first_data_sector, c.first_data_sector);
    // Zero in a row means the data cluster count is not checked, as in the 4096-byte sector row.
    if (c.data_clusters != 0) {
      EXPECT_EQ(context->data_clusters, c.data_clusters);
    }
    EXPECT_EQ(context->used_clusters, c.used_clusters);
    EXPECT_EQ(context->used_end_sector, c.used_end_sector);
    // In every row the returned byte count is used_end_sector times the sector size, e.g. 4046 *
    // 512 + 4096 = 2075648; used_end_sector is first_data_sector + used_clusters * spc (2078 + 246
    // * 8).
    EXPECT_EQ(8ull * c.sector_size + bytes, c.image_size);
    if (c.plan.empty()) continue;
    ASSERT_EQ(context->root_dir.size(), c.plan.size());
    for (std::size_t i = 0; i < c.plan.size(); ++i) {
      const auto& [name, first, count, size] = c.plan[i];
      EXPECT_EQ(NameOf(context->root_dir[i]), name);
      EXPECT_EQ(context->root_dir[i].first_cluster, first) << name;
      EXPECT_EQ(context->root_dir[i].clusters, count) << name;
      EXPECT_EQ(context->root_dir[i].size, size) << name;
    }
  }
}

// A 32 MiB disk is refused as unsupported, a 200 GiB disk is cut down to 0x2000000000 bytes (128
// GiB) in the boot sector's total sector count, and a 256-byte sector size is an invalid argument.
TEST(PortableFsTest, VolumeSizeLimits) {
  Fat32Layout layout;
  layout.total_sectors = (33554432 - 4096) / 512;  // 32 MiB disk
  std::unique_ptr<Fat32Context> context;
  std::uint32_t bytes = 0;
  EXPECT_EQ(PrecomposeFat32(layout, &context, &bytes), ulo::result::kNotSupported);

  layout.total_sectors = (200 * kGiB) / 512;  // capped at 128 GiB
  ASSERT_EQ(PrecomposeFat32(layout, &context, &bytes), 0);
  EXPECT_EQ(le::Read32(context->boot_sector.bytes.data() + 32), 0x2000000000ull / 512);

  layout.sector_size = 256;
  EXPECT_EQ(PrecomposeFat32(layout, &context, &bytes), ulo::result::kInvalidArgument);
}

TEST(PortableFsTest, FillersFillAnExactMultipleOfTheShare) {
  // With 32 KiB clusters a share is 131072 clusters; pick a volume whose remaining clusters
  // after the root directory are exactly two shares.
  Fat32Layout layout;
  // 2 * 131072 * 64 is the data area of two shares at 64 sectors per cluster; the extra 2000 to
  // 6000 sectors leave room for reserved sectors, the FAT and the root cluster.
  for (std::uint64_t total = 2 * 131072ull * 64 + 2000; total < 2 * 131072ull * 64 + 6000; ++total) {
    layout.total_sectors = total;
    std::unique_ptr<Fat32Context> context;
    std::uint32_t bytes = 0;
    ASSERT_EQ(PrecomposeFat32(layout, &context, &bytes), 0);
    // Only a total whose free clusters are exactly two shares is checked; the other totals are
    // skipped.
    if (context->data_clusters - context->used_clusters != 2 * 131072u) continue;
    ASSERT_EQ(context->root_dir.size(), 3u);
    EXPECT_EQ(context->root_dir[1].first_cluster, 3u);
    EXPECT_EQ(context->root_dir[2].clusters, 131072u);
    // Exactly three entries means no empty filler follows a remainder that is a whole multiple of
    // the share.
    EXPECT_EQ(context->root_dir[2].size, 0xFFFFFFFFu);
    return;
  }
  FAIL() << "no volume size gave an exact multiple";
}

class PortableImageTest : public ::testing::Test {
 protected:
  // The current directory is saved and then switched to the temporary one, and TearDown switches
  // back, so a test does not leave it changed.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    char16_t saved[1024];
    const std::uint32_t length = platform::GetCurrentDirectoryW(1024, saved);
    saved_cwd_.assign(saved, length);
    ASSERT_TRUE(platform::SetCurrentDirectoryW(dir_.WindowsPath().c_str()));
  }
  void TearDown() override { platform::SetCurrentDirectoryW(saved_cwd_.c_str()); }

  void WriteReader(std::uint64_t size, bool sparse = false) {
    const auto file = dir_.path() / "fde_portable_reader.exe";
    if (sparse) {
      // A sparse file gets its size without 100 MiB being written; reader_ stays empty in that
      // case.
      ASSERT_EQ(test::Run("truncate -s " + std::to_string(size) + " " + file.string()).exit_code, 0);
      return;
    }
    reader_.resize(size);
    // A period of 251 does not divide a 512-byte sector, so a sector copied to the wrong place
    // would not match.
    for (std::size_t i = 0; i < reader_.size(); ++i) reader_[i] = static_cast<std::uint8_t>(i % 251);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(reader_.data()), reader_.size());
  }

  ulo::ResultCode Compose(std::uint64_t disk_size, streams::AlignedBuffer& out, std::uint16_t sector_size = 512) {
    // The environment supplies the fixed clock and reports the temporary directory, which holds
    // the reader written by WriteReader.
    ScopedPortableFsEnvironment environment({FixedTime, [this](std::u16string* out_dir) {
                                               *out_dir = dir_.WindowsPath();
                                               return ulo::ResultCode{0};
                                             }});
    streams::test::MemorySectorStream disk(8, sector_size, 12);
    PortableFsParameters parameters;
    parameters.sector_size = sector_size;
    parameters.disk_size = disk_size;
    return ComposePortableFs(parameters, disk, u"fde_portable_reader.exe", out);
  }

  test::TempDir dir_;
  std::u16string saved_cwd_;
  std::vector<std::uint8_t> reader_;
};

// The image is a FAT32 volume that fsck.fat judges clean and mtools lists with the reader and
// the filler files; the reader's bytes come back unchanged.
TEST_F(PortableImageTest, ImageIsACleanFat32VolumeWithReaderAndFillers) {
  WriteReader(kReaderSize);
  streams::AlignedBuffer image;
  ASSERT_EQ(Compose(kGiB, image), 0);
  // The worked example's image size for 1 GiB: 8 leading sectors plus 4046 used volume sectors.
  ASSERT_EQ(image.size(), 2075648u);
  EXPECT_EQ(image.alignment(), 12);
  const std::uint8_t* mbr = image.data();
  const std::uint8_t entry[16] = {0x00, 0x20, 0x21, 0x00, 0x0C, 0xFE, 0x3F, 0x00,
                                  0x08, 0x00, 0x00, 0x00, 0xF8, 0xFF, 0x1F, 0x00};  // 2,097,144 sectors
  EXPECT_EQ(0, std::memcmp(mbr + 446, entry, 16));
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  const std::uint8_t* volume = image.data() + 8 * 512;
  EXPECT_EQ(le::Read32(volume + 67), 1796990400u);  // BS_VolID: seconds since 1970
  // Sectors 6 to 8 of the volume repeat boot sectors 0 to 2.
  EXPECT_EQ(0, std::memcmp(volume + 6 * 512, volume, 3 * 512));
  // Offset 488 of the FSInfo sector is the free cluster count, 0 because the fillers take every
  // cluster left.
  EXPECT_EQ(le::Read32(volume + 512 + 488), 0u);

  // The byte checks above run even when the tools are missing.
  if (!test::HaveTool("fsck.fat") || !test::HaveTool("mdir")) GTEST_SKIP() << "dosfstools or mtools missing";
  const auto file = dir_.path() / "volume.img";
  // The file gets the full 2097144-sector volume size, but only the image's used prefix is written
  // into it; the rest reads as zeros.
  ASSERT_EQ(test::Run("truncate -s " + std::to_string(2097144ull * 512) + " " + file.string()).exit_code, 0);
  test::WriteAt(file, 0, volume, image.size() - 8 * 512);
  const auto fsck = test::Run("fsck.fat -n " + file.string());
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
  const auto listing = test::Run("MTOOLS_SKIP_CHECK=1 mdir -a -i " + file.string() + " ::");
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_NE(listing.output.find("ENCRYPTED"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("FDE_PR   BIN"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("QVEN0000 FDE"), std::string::npos) << listing.output;
  // No cluster is free because the fillers claim everything after the reader.
  EXPECT_NE(listing.output.find("0 bytes free"), std::string::npos) << listing.output;
  const auto copy = dir_.path() / "reader.out";
  ASSERT_EQ(test::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + file.string() + " ::FDE_PR.BIN " + copy.string()).exit_code,
            0);
  EXPECT_EQ(test::ReadAll(copy), reader_);
}

// Directory entries carry the machine's local time of composition, as FAT drivers read them;
// the volume id stays a count of UTC seconds.
TEST_F(PortableImageTest, EntriesCarryTheLocalTimeOfTheMachine) {
  const std::filesystem::path machine = dir_.path() / "machine";
  ASSERT_EQ(platform::sim::CreateDefaultMachine(machine, platform::sim::Profile::Windows10x64Bios), "");
  platform::sim::Description description;
  ASSERT_EQ(platform::sim::ReadDescription(machine / platform::sim::kDescriptionFileName, description), "");
  // A bias of -120 minutes makes local time two hours ahead of UTC.
  description.put("system.timeZone.bias", "-120");  // UTC+2, no daylight saving
  ASSERT_EQ(platform::sim::WriteDescription(machine, description), "");
  ASSERT_EQ(platform::sim::LoadMachine(machine), "");
  // Resets the machine selection on every exit from the test, including a failed ASSERT.
  struct Unload {
    ~Unload() { platform::sim::ResetMachineSelection(); }
  } unload;

  WriteReader(kReaderSize);
  streams::AlignedBuffer image;
  ASSERT_EQ(Compose(kGiB, image), 0);
  const std::uint8_t* volume = image.data() + 8 * 512;
  EXPECT_EQ(le::Read32(volume + 67), 1796990400u);
  // The root directory starts at the first data sector, 2078 in the 1 GiB worked example.
  const std::uint8_t* root = volume + 2078 * 512;
  // FAT date packing: years since 1980 in bits 9–15, month in bits 5–8, day in bits 0–4; time puts
  // hours in bits 11–15.
  constexpr std::uint16_t kDate = (2026 - 1980) << 9 | 12 << 5 | 11;  // 2026-12-11
  constexpr std::uint16_t kTime = 14 << 11;                           // 14:00:00, two hours past UTC noon
  // Offsets 14/16 hold the creation time and date, 18 the access date, 22/24 the write time and
  // date, for each of the three entries.
  for (int entry = 0; entry < 3; ++entry) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(le::Read16(root + 32 * entry + 14), kTime);
    EXPECT_EQ(le::Read16(root + 32 * entry + 16), kDate);
    EXPECT_EQ(le::Read16(root + 32 * entry + 18), kDate);
    EXPECT_EQ(le::Read16(root + 32 * entry + 22), kTime);
    EXPECT_EQ(le::Read16(root + 32 * entry + 24), kDate);
  }
}

TEST_F(PortableImageTest, LargeSectorsMarkTheEndOfTheBootSectors) {
  WriteReader(kReaderSize);
  streams::AlignedBuffer image;
  ASSERT_EQ(Compose(kGiB, image, 4096), 0);
  EXPECT_EQ(image.size(), 2220032u);
  const std::uint8_t* volume = image.data() + 8 * 4096;
  for (int sector = 0; sector < 3; ++sector) {
    EXPECT_EQ(volume[sector * 4096 + 510], 0x55) << sector;
    // With 4096-byte sectors, each of the first three boot sectors carries 0x55 at 510 and 0x55
    // 0xAA in its last two bytes.
    EXPECT_EQ(volume[sector * 4096 + 4094], 0x55) << sector;
    EXPECT_EQ(volume[sector * 4096 + 4095], 0xAA) << sector;
  }
}

// Without a reader file composition still succeeds, and the filler takes cluster 3 right after the
// root cluster.
TEST_F(PortableImageTest, WithoutReaderTheImageEndsWithTheRootDirectory) {
  streams::AlignedBuffer image;
  ASSERT_EQ(Compose(kGiB, image), 0);
  // 8 sectors, 32 reserved, the FAT of 2046 sectors and one cluster of 8 sectors.
  EXPECT_EQ(image.size(), (8u + 2078u + 8u) * 512u);
  const std::uint8_t* root = image.data() + (8 + 2078) * 512;
  EXPECT_EQ(0, std::memcmp(root + 32, "QVEN0000FDE", 11));
  EXPECT_EQ(le::Read16(root + 32 + 26), 3);
  // Attribute 0x07 is read-only, hidden and system.
  EXPECT_EQ(root[32 + 11], 0x07);
}

// The tracer collects each failure message, which is checked after each refusal.
TEST_F(PortableImageTest, RefusedInputs) {
  streams::test::CapturingTracer tracer;
  streams::AlignedBuffer image;
  EXPECT_EQ(Compose(4096, image), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("incorrect disk size: 4096 bytes"));
  EXPECT_EQ(Compose(33554432, image), ulo::result::kNotSupported);

  // A zero-length reader fails at allocation with an invalid argument.
  WriteReader(0);
  streams::AlignedBuffer empty_reader;
  EXPECT_EQ(Compose(kGiB, empty_reader), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Failed to allocate 0 bytes."));

  // One byte over the 104857600-byte limit; the sparse file keeps the test from writing 100 MiB.
  WriteReader(104857601, /*sparse=*/true);
  streams::AlignedBuffer big_reader;
  EXPECT_EQ(Compose(kGiB, big_reader), ulo::result::kUnexpected);
  EXPECT_TRUE(tracer.Contains("Unexpected file size: 104857601, Max file size: 104857600"));
}

TEST(FatBootSectorTest, FirstDataSectorOfAFat16BootSector) {
  FatBootSector sector;
  le::Write16(sector.bytes.data() + 11, 512);
  le::Write16(sector.bytes.data() + 14, 4);
  sector.bytes[16] = 2;
  le::Write16(sector.bytes.data() + 17, 512);
  le::Write16(sector.bytes.data() + 22, 200);
  // 4 reserved sectors, plus 2 FATs of 200 sectors, plus 512 root entries * 32 bytes / 512 = 32
  // sectors, gives 436.
  EXPECT_EQ(sector.GetFirstDataSector(), 4u + 400u + 32u);
}

}  // namespace
}  // namespace fde::mbr
