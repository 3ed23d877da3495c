// A FAT kept in pages (free entries take no memory) and read past the holes of a sparse
// image: the mounted volume must be the same as one read whole, and ProbeVolume must agree
// with f_mount.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "image_fixture.h"
#include "platform/fatfs/memory_device.h"

namespace platform::fatfs::testing {
namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint64_t kImageBytes = 256ull << 20;  // FAT32 of 512-byte clusters: a 2 MiB FAT

// Counts the sectors the kit reads.
struct ReadCounter {
  explicit ReadCounter(const BlockDeviceTable* inner) : inner_(inner) {}
  const BlockDeviceTable* table() const { return &table_; }
  std::uint64_t sectorsRead = 0;

 private:
  static ReadCounter* Self(const BlockDeviceTable* d) { return static_cast<ReadCounter*>(d->context); }
  static DSTATUS Init(const BlockDeviceTable* d) { return Self(d)->inner_->initialize(Self(d)->inner_); }
  static DSTATUS Status(const BlockDeviceTable* d) { return Self(d)->inner_->status(Self(d)->inner_); }
  static DRESULT Read(const BlockDeviceTable* d, std::uint8_t* b, std::uint32_t s, std::uint32_t n) {
    Self(d)->sectorsRead += n;
    return Self(d)->inner_->read(Self(d)->inner_, b, s, n);
  }
  static DRESULT Write(const BlockDeviceTable* d, const std::uint8_t* b, std::uint32_t s, std::uint32_t n) {
    return Self(d)->inner_->write(Self(d)->inner_, b, s, n);
  }
  static DRESULT Ioctl(const BlockDeviceTable* d, std::uint8_t c, void* o) {
    return Self(d)->inner_->ioctl(Self(d)->inner_, c, o);
  }
  const BlockDeviceTable* inner_;
  BlockDeviceTable table_{&Init, &Status, &Read, &Write, &Ioctl, this};
};

// Punches a hole into every all-zero 4 KiB block of [offset, offset + length).
void PunchZeroBlocks(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> block(4096);
  const std::vector<std::uint8_t> zeros(4096, 0);
  for (std::uint64_t at = offset; at + block.size() <= offset + length; at += block.size()) {
    ASSERT_EQ(::pread(fd, block.data(), block.size(), off_t(at)), ssize_t(block.size()));
    if (block == zeros) {
      ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(at), off_t(block.size())), 0);
    }
  }
  ::close(fd);
}

struct Snapshot {
  std::uint32_t freeClusters = 0;
  std::vector<std::uint8_t> bitmap;
  std::string low, high;
};

Snapshot Take(FATFS* fs) {
  Snapshot s;
  EXPECT_EQ(f_getfree(fs, &s.freeClusters), FR_OK);
  EXPECT_EQ(GetAllocationBitmap(fs, &s.bitmap), FR_OK);
  s.low = ReadWholeFile(fs, "LOW.BIN");
  s.high = ReadWholeFile(fs, "HIGH.BIN");
  return s;
}

TEST(SparseFat, FatInHolesOfTheImageMountsAsIfReadWhole) {
  ScopedTempDir dir;
  const std::string image = dir.File("sparse.img");
  MakeSparseImage(image, kImageBytes);
  VolumeInfo info;
  Snapshot before;
  {
    auto device = OpenImage(image, kSector);
    ASSERT_TRUE(device);
    FormatOptions format;
    format.clusterBytes = 512;
    ASSERT_EQ(FormatVolume(device->table(), format), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, device->table()), FR_OK);
    ASSERT_EQ(GetVolumeInfo(&fs, &info), FR_OK);
    ASSERT_EQ(info.type, FatType::kFat32);
    ASSERT_EQ(WriteWholeFile(&fs, "LOW.BIN", Pattern(20000, 1)), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "HIGH.BIN", Pattern(30000, 2)), FR_OK);
    // HIGH.BIN's chain goes to the far end of the FAT, past a long run of free entries.
    FIL f;
    ASSERT_EQ(f_open(&fs, &f, "HIGH.BIN", FA_READ | FA_WRITE), FR_OK);
    std::vector<ClusterRun> runs;
    ASSERT_EQ(GetClusterRuns(&f, &runs), FR_OK);
    std::uint32_t clusters = 0;
    for (const ClusterRun& run : runs) clusters += run.count;
    ASSERT_EQ(MoveFileClusters(&f, 0, clusters, info.clusterCount - clusters), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    before = Take(&fs);
    ASSERT_EQ(f_umount(&fs), FR_OK);
  }
  // Format wrote the free entries as zeros; make them holes.
  const std::uint64_t fatBytes = std::uint64_t(info.numberOfFats) * info.fatSectors * kSector;
  PunchZeroBlocks(image, std::uint64_t(info.reservedSectors) * kSector, fatBytes);

  auto device = OpenImage(image, kSector);
  ASSERT_TRUE(device);
  ZeroedRun hole;  // a sector in the middle of the first FAT copy
  hole.sector = info.reservedSectors + info.fatSectors / 2;
  hole.count = 8;
  ASSERT_EQ(device->table()->ioctl(device->table(), GET_ZEROED_RUN, &hole), RES_OK);
  EXPECT_EQ(hole.zeroed, 8u);
  ZeroedRun data;  // the boot sector
  data.count = 8;
  ASSERT_EQ(device->table()->ioctl(device->table(), GET_ZEROED_RUN, &data), RES_OK);
  EXPECT_EQ(data.zeroed, 0u);

  ReadCounter counter(device->table());
  EXPECT_EQ(ProbeVolume(counter.table()), FR_OK);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, counter.table()), FR_OK);
  EXPECT_LT(counter.sectorsRead, info.fatSectors / 4) << "the holes were read";
  const Snapshot after = Take(&fs);
  EXPECT_EQ(after.freeClusters, before.freeClusters);
  EXPECT_EQ(after.bitmap, before.bitmap);
  EXPECT_EQ(after.low, Pattern(20000, 1));
  EXPECT_EQ(after.high, Pattern(30000, 2));
  // Part of the map, into a caller's buffer: the same bits; past the volume's end nothing is
  // written.
  const std::size_t tail = after.bitmap.size() - 10;
  for (const std::size_t firstByte : {std::size_t(0), std::size_t(1000), tail}) {
    std::vector<std::uint8_t> part(100, 0xEE);
    ASSERT_EQ(GetAllocationBitmap(&fs, std::uint32_t(firstByte * 8), part.data(), part.size()), FR_OK);
    const std::size_t filled = std::min<std::size_t>(part.size(), after.bitmap.size() - firstByte);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + filled, after.bitmap.begin() + firstByte)) << firstByte;
    EXPECT_TRUE(std::all_of(part.begin() + filled, part.end(), [](std::uint8_t b) { return b == 0xEE; }));
  }
  std::uint8_t one = 0;
  EXPECT_EQ(GetAllocationBitmap(&fs, 4, &one, 1), FR_INVALID_PARAMETER);  // not a byte boundary
  // A change to an entry that lay in a hole reaches both FAT copies on the device.
  ASSERT_EQ(WriteWholeFile(&fs, "MORE.BIN", Pattern(5000, 3)), FR_OK);
  ASSERT_EQ(f_umount(&fs), FR_OK);
  if (HaveTool("fsck.fat")) {
    const CommandResult fsck = CheckVolume(dir, image, 0);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  }
}

TEST(SparseFat, ProbeAgreesWithMount) {
  std::vector<std::uint8_t> bytes(4u << 20, 0);
  MemoryDevice device(bytes, kSector);
  EXPECT_EQ(ProbeVolume(device.table()), FR_NO_FILESYSTEM);
  FATFS none;
  EXPECT_EQ(f_mount(&none, device.table()), FR_NO_FILESYSTEM);
  ASSERT_EQ(FormatVolume(device.table(), FormatOptions{}), FR_OK);
  EXPECT_EQ(ProbeVolume(device.table()), FR_OK);
  // A FAT too small for the clusters its boot sector claims: neither finds a volume.
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, device.table()), FR_OK);
  VolumeInfo info;
  ASSERT_EQ(GetVolumeInfo(&fs, &info), FR_OK);
  ASSERT_EQ(f_umount(&fs), FR_OK);
  ASSERT_NE(info.type, FatType::kFat32);
  bytes[22] = 1;  // sectors per FAT
  bytes[23] = 0;
  EXPECT_EQ(ProbeVolume(device.table()), FR_NO_FILESYSTEM);
  FATFS small;
  EXPECT_EQ(f_mount(&small, device.table()), FR_NO_FILESYSTEM);
}

}  // namespace
}  // namespace platform::fatfs::testing
