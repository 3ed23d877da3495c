// Formatting: the layout rule, and what fsck.fat and mtools make of the result.

#include <cstring>

#include "image_fixture.h"

namespace platform::fatfs {
namespace {

using namespace testing;

// Reads a little-endian 16-bit field from the image buffer; Le32 joins two of them, low half
// first, so bytes 3F 00 00 00 read as 63.
std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Le16(b, at) | (Le16(b, at + 2) << 16);
}

// One layout to format: image size, device sector size, requested cluster size, whether f_mkfs
// writes a partition table or FormatVolume lays the volume from sector 0, the FAT type the sizes
// should produce, and the reported erase block.
struct FormatCase {
  const char* name;
  std::uint64_t imageBytes;
  std::uint32_t sectorSize;
  std::uint32_t clusterBytes;
  bool partitionTable;
  FatType expected;
  std::uint32_t eraseBlock;  // sectors
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, ToolsFindCleanVolumeWithWhatWasWritten) {
  const FormatCase& c = GetParam();
  if (!HaveTool("fsck.fat") || !HaveTool("mdir") || !HaveTool("mtype")) GTEST_SKIP() << "dosfstools/mtools missing";
  ScopedTempDir dir;
  const std::string image = dir.File("disk.img");
  MakeSparseImage(image, c.imageBytes);
  {
    // The inner block unmounts and destroys the device before any external tool opens the image
    // file.
    auto dev = OpenImage(image, c.sectorSize, 0, c.eraseBlock);
    ASSERT_TRUE(dev);
    if (c.partitionTable) {
      ASSERT_EQ(f_mkfs(dev->table(), FM_FDISK, c.clusterBytes), FR_OK);
    } else {
      FormatOptions options;
      options.clusterBytes = c.clusterBytes;
      ASSERT_EQ(FormatVolume(dev->table(), options), FR_OK);
    }
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev->table()), FR_OK);
    VolumeInfo info;
    ASSERT_EQ(GetVolumeInfo(&fs, &info), FR_OK);
    EXPECT_EQ(info.type, c.expected);
    EXPECT_EQ(info.serialNumber, 0x00210000u);
    EXPECT_EQ(info.numberOfFats, 1u);
    EXPECT_EQ(std::string(info.label), "NO NAME    ");
    // The partitioned volume starts at sector 63 in device sectors, so with 4096-byte sectors it
    // begins 258048 bytes in.
    EXPECT_EQ(info.volumeStartSector, c.partitionTable ? 63u : 0u);
    // For Fat16_512 this makes (63 + firstDataSector) a multiple of 512, so the volume's own data
    // area must start at 449 modulo 512; plain volumes start at 0 and need the data sector itself
    // aligned.
    EXPECT_EQ((info.volumeStartSector + info.firstDataSector) % c.eraseBlock, 0u)
        << "data area not on an erase-block boundary";
    ASSERT_EQ(f_mkdir(&fs, "DIR1"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "DIR1/SUB"), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "HELLO.TXT", "hello fat\n"), FR_OK);
    // 70000 bytes fill 17 clusters of 4096 bytes plus 368 bytes, 18 clusters in all, or 137 of 512
    // bytes; this forces a multi-cluster chain two directories deep.
    ASSERT_EQ(WriteWholeFile(&fs, "DIR1/SUB/BIG.BIN", Pattern(70000, 7)), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);
  }
  // The tools address the volume by byte offset, so the 63-sector start is converted with this
  // case's sector size.
  const std::uint64_t offset = c.partitionTable ? 63ull * c.sectorSize : 0;
  CommandResult fsck = CheckVolume(dir, image, offset);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  // In mtools, image@@offset names a file system that starts at that byte offset inside the image.
  const std::string spec = image + "@@" + std::to_string(offset);
  CommandResult dirList = RunCommand("mdir -i " + spec + " ::/DIR1/SUB");
  EXPECT_EQ(dirList.exitCode, 0) << dirList.output;
  // mdir prints the file size, so finding 70000 shows that mtools reads the size field the kit
  // wrote.
  EXPECT_NE(dirList.output.find("70000"), std::string::npos) << dirList.output;
  CommandResult type = RunCommand("mtype -i " + spec + " ::/HELLO.TXT");
  EXPECT_EQ(type.output, "hello fat\n");
  const std::string copy = dir.File("big.out");
  // The multi-cluster file is extracted whole so that every byte of its chain is compared, not
  // only its listing.
  CommandResult mcopy = RunCommand("mcopy -i " + spec + " ::/DIR1/SUB/BIG.BIN " + copy);
  ASSERT_EQ(mcopy.exitCode, 0) << mcopy.output;
  const auto bytes = ReadFileBytes(copy);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Pattern(70000, 7));
}

// The image sizes decide the FAT type. For example, 300 MiB in 4096-byte clusters is about 76800
// clusters, above the 65524 that FAT16 allows. Fat16_4096 asks for data aligned to 4096 sectors of
// 4096 bytes, which is 16 MiB.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FormatTest,
    ::testing::Values(
        FormatCase{"Fat12_512", 4ull << 20, 512, 4096, true, FatType::kFat12, 512},
        FormatCase{"Fat16_512", 64ull << 20, 512, 4096, true, FatType::kFat16, 512},
        FormatCase{"Fat32_512", 300ull << 20, 512, 4096, true, FatType::kFat32, 512},
        FormatCase{"Fat12_4096", 8ull << 20, 4096, 4096, true, FatType::kFat12, 8},
        FormatCase{"Fat16_4096", 64ull << 20, 4096, 4096, true, FatType::kFat16, 4096},
        FormatCase{"Fat32_4096", 300ull << 20, 4096, 4096, true, FatType::kFat32, 4096},
        FormatCase{"Plain_Fat32_SmallClusters", 40ull << 20, 512, 512, false, FatType::kFat32, 1},
        FormatCase{"Plain_Fat16_2K", 20ull << 20, 512, 2048, false, FatType::kFat16, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// The partitioned layout byte for byte where callers and readers depend on it.
TEST(FormatLayout, PartitionTableAndBootSectorFields) {
  ScopedTempDir dir;
  const std::string image = dir.File("disk.img");
  MakeSparseImage(image, 300ull << 20);
  {
    auto dev = OpenImage(image, 512, 0, 512);
    // Formats 300 MiB of 512-byte sectors with a partition table; the 64 KiB read below holds the
    // MBR, the boot sector at sector 63, and its backup at sector 69.
    ASSERT_EQ(f_mkfs(dev->table(), FM_FDISK, 4096), FR_OK);
  }
  std::vector<std::uint8_t> b(64 * 1024);
  std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  const std::size_t mbrEntry = 446;
  // The MBR ends with its boot signature at bytes 510 and 511.
  EXPECT_EQ(b[510], 0x55);
  EXPECT_EQ(b[511], 0xAA);
  EXPECT_EQ(b[mbrEntry + 4], 0x0C);  // FAT32 by LBA
  // The first partition entry sits at 446: byte 4 is the type, and bytes 8 and 12 are the start
  // LBA and sector count. The partition fills the rest of the image, 614400 - 63 = 614337 sectors.
  EXPECT_EQ(Le32(b, mbrEntry + 8), 63u);
  EXPECT_EQ(Le32(b, mbrEntry + 12), (300u << 20) / 512 - 63);
  const std::size_t bs = 63 * 512;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[bs + 3]), 8), "MSDOS5.0");
  EXPECT_EQ(b[bs + 13], 8);        // 4096-byte clusters of 512-byte sectors
  EXPECT_EQ(b[bs + 16], 1);        // one FAT
  EXPECT_EQ(b[bs + 21], 0xF8);
  // Geometry fields: 63 sectors per track, 255 heads, and 63 hidden sectors, equal to the
  // partition start.
  EXPECT_EQ(Le16(b, bs + 24), 63u);
  EXPECT_EQ(Le16(b, bs + 26), 255u);
  EXPECT_EQ(Le32(b, bs + 28), 63u);
  EXPECT_EQ(Le16(b, bs + 48), 1u);  // FSInfo
  EXPECT_EQ(Le16(b, bs + 50), 6u);  // backup boot sector
  // The backup at volume sector 6 must match the primary boot sector byte for byte.
  EXPECT_EQ(std::memcmp(&b[bs], &b[bs + 6 * 512], 512), 0);
  // At offset 71 is the volume label field of the FAT32 boot sector.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[bs + 71]), 11), "NO NAME    ");
  // Volume sector 1, which offset 48 names as FSInfo, must begin with this signature value.
  EXPECT_EQ(Le32(b, bs + 512), 0x41615252u);
}

TEST(FormatLayout, RefusesTinyDeviceAndBadClusterSize) {
  ScopedTempDir dir;
  const std::string image = dir.File("tiny.img");
  // 127 sectors is one short of the smallest accepted size, and it fails with FR_DISK_ERR, not
  // FR_INVALID_PARAMETER.
  MakeSparseImage(image, 127 * 512);
  auto dev = OpenImage(image, 512);
  EXPECT_EQ(f_mkfs(dev->table(), FM_FDISK, 4096), FR_DISK_ERR);
  const std::string image2 = dir.File("ok.img");
  MakeSparseImage(image2, 4 << 20);
  auto dev2 = OpenImage(image2, 512);
  // A 3000-byte cluster is neither a power of two nor a multiple of the sector size.
  EXPECT_EQ(f_mkfs(dev2->table(), FM_SFD, 3000), FR_INVALID_PARAMETER);
  EXPECT_EQ(f_mkfs(dev2->table(), 7, 4096), FR_INVALID_PARAMETER);
  // 128 sectors is the smallest device taken, whatever its erase-block alignment.
  const std::string image3 = dir.File("small.img");
  MakeSparseImage(image3, 128 * 512);
  auto dev3 = OpenImage(image3, 512, 0, 512);
  // Exactly 128 sectors still formats and mounts, even though the 512-sector erase block is four
  // times the device.
  EXPECT_EQ(f_mkfs(dev3->table(), FM_FDISK, 4096), FR_OK);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev3->table()), FR_OK);
}

}  // namespace
}  // namespace platform::fatfs
