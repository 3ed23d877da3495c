// Damaged volumes give FR_NO_FILESYSTEM or FR_INT_ERR, never a crash or a loop, and a
// refused operation writes nothing.

#include <cstring>
#include <functional>

#include "image_fixture.h"
#include "platform/fatfs/memory_device.h"

namespace platform::fatfs {
namespace {

using namespace testing;

// A small FAT16 volume with a file of three clusters (A.BIN), one of two (B.BIN) and a
// directory (SUB) holding C.TXT.
class Damaged : public ::testing::Test {
 protected:
  // A fresh 20 MiB volume with 2048-byte clusters, which must come out FAT16. The geometry and
  // cluster runs are recorded before unmounting, so later tests can patch the raw bytes at known
  // places.
  void SetUp() override {
    bytes_.assign(20u << 20, 0);
    MemoryDevice dev(bytes_, 512);
    ASSERT_EQ(FormatVolume(dev.table(), FormatOptions{false, 2048, 0}), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "A.BIN", Pattern(3 * 2048, 1)), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "B.BIN", Pattern(2 * 2048, 2)), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "SUB"), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "SUB/C.TXT", "c"), FR_OK);
    ASSERT_EQ(GetVolumeInfo(&fs, &info_), FR_OK);
    ASSERT_EQ(info_.type, FatType::kFat16);
    ASSERT_EQ(GetClusterRuns(&fs, "A.BIN", &a_), FR_OK);
    ASSERT_EQ(GetClusterRuns(&fs, "B.BIN", &b_), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);
  }
  // This assumes A.BIN lies in one contiguous run, as files written in a row on a fresh volume are
  // expected to. A(i) is then the file's i-th cluster.
  std::uint32_t A(int i) const { return a_[0].volumeCluster + std::uint32_t(i); }
  std::uint32_t B(int i) const { return b_[0].volumeCluster + std::uint32_t(i); }
  // FAT16 entries are 2 little-endian bytes from the first FAT sector on. Cluster 5 is at
  // reservedSectors*512 + 10. Only this one copy is patched.
  void SetFat(std::uint32_t cluster, std::uint16_t value) {
    const std::size_t at = std::size_t(info_.reservedSectors) * 512 + cluster * 2;
    bytes_[at] = std::uint8_t(value);
    bytes_[at + 1] = std::uint8_t(value >> 8);
  }
  // The root directory entry of `name` (11 bytes).
  std::uint8_t* RootEntry(const char* name11) {
    // The root directory is taken to begin right after the reserved and FAT sectors. The loop
    // looks at 512 entries of 32 bytes and compares the space-padded 8.3 name. It returns nullptr
    // when no entry matches.
    std::uint8_t* root = bytes_.data() + std::size_t(info_.reservedSectors + info_.fatSectors) * 512;
    for (int i = 0; i < 512; ++i) {
      if (std::memcmp(root + 32 * i, name11, 11) == 0) return root + 32 * i;
    }
    return nullptr;
  }
  // Runs an operation on the damaged volume; expects `expected` and no write at all.
  void ExpectRefused(const std::function<FRESULT(FATFS*)>& op, FRESULT expected) {
    MemoryDevice dev(bytes_, 512);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
    EXPECT_EQ(op(&fs), expected);
    EXPECT_EQ(dev.writes(), 0u) << "a refused operation wrote to the device";
    EXPECT_EQ(OpenObjectCount(&fs), 0u);
  }
  std::vector<std::uint8_t> bytes_;
  VolumeInfo info_;
  std::vector<ClusterRun> a_, b_;
};

FRESULT ReadAll(FATFS* fs, const char* path) {
  FRESULT r;
  ReadWholeFile(fs, path, &r);
  return r;
}
FRESULT Unlink(FATFS* fs, const char* path) { return f_unlink(fs, path); }
// The result of f_close is ignored. The first failure among open, seek and write is returned.
FRESULT Append(FATFS* fs, const char* path) {
  FIL f;
  FRESULT r = f_open(fs, &f, path, FA_WRITE);
  if (r != FR_OK) return r;
  std::uint32_t n;
  r = f_lseek(&f, f_size(&f));
  if (r == FR_OK) r = f_write(&f, "x", 1, &n);
  f_close(&f);
  return r;
}

// The FAT is patched to a value cast to 16 bits. "link past the volume" goes beyond clusterCount +
// 1, the last cluster. A(0) + 500 is taken to be free on this nearly empty volume. Cluster 1 is
// never a data cluster.
TEST_F(Damaged, ChainLoopsAndCrossLinks) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"loop to the start", [&] { SetFat(A(2), std::uint16_t(A(0))); }},
      {"loop to the middle", [&] { SetFat(A(2), std::uint16_t(A(1))); }},
      {"self loop", [&] { SetFat(A(1), std::uint16_t(A(1))); }},
      {"cross-link into another file", [&] { SetFat(B(1), std::uint16_t(A(1))); }},
      {"link past the volume", [&] { SetFat(A(1), std::uint16_t(info_.clusterCount + 5)); }},
      {"link to a free cluster", [&] { SetFat(A(1), std::uint16_t(A(0) + 500)); }},
      {"link to cluster 1", [&] { SetFat(A(0), 1); }},
  };
  const std::vector<std::uint8_t> pristine = bytes_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are reset for each case, so the damages never pile up.
    bytes_ = pristine;
    c.damage();
    ExpectRefused([](FATFS* fs) { return ReadAll(fs, "A.BIN"); }, FR_INT_ERR);
    ExpectRefused([](FATFS* fs) { return Unlink(fs, "A.BIN"); }, FR_INT_ERR);
    ExpectRefused([](FATFS* fs) { return Append(fs, "A.BIN"); }, FR_INT_ERR);
  }
}

TEST_F(Damaged, EntriesPointingOutsideTheVolume) {
  const std::vector<std::uint8_t> pristine = bytes_;
  std::uint8_t* a = RootEntry("A       BIN");
  ASSERT_NE(a, nullptr);
  // Bytes 26–27 hold the low 16 bits of the start cluster, little-endian, so they read 0xFFF0
  // here.
  a[26] = 0xF0;  // start cluster 0xFFF0
  a[27] = 0xFF;
  ExpectRefused([](FATFS* fs) { return ReadAll(fs, "A.BIN"); }, FR_INT_ERR);
  ExpectRefused([](FATFS* fs) { return Unlink(fs, "A.BIN"); }, FR_INT_ERR);

  bytes_ = pristine;
  a = RootEntry("A       BIN");
  // Bytes 28–29 are the low half of the file size. With 0xFFFF there, the size claims at least
  // 65535 bytes, but the chain holds 3 * 2048 = 6144.
  a[28] = 0xFF;  // a size beyond the chain
  a[29] = 0xFF;
  ExpectRefused([](FATFS* fs) { return ReadAll(fs, "A.BIN"); }, FR_INT_ERR);
  ExpectRefused([](FATFS* fs) {  // writing inside the claimed size does not grow the chain
    FIL f;
    FRESULT r = f_open(fs, &f, "A.BIN", FA_WRITE);
    std::uint32_t n = 0;
    // Offset 60000 is inside the claimed size but past the end of the chain.
    if (r == FR_OK) r = f_lseek(&f, 60000);
    if (r == FR_OK) r = f_write(&f, "x", 1, &n);
    f_close(&f);
    return r;
  }, FR_INT_ERR);

  bytes_ = pristine;
  std::uint8_t* sub = RootEntry("SUB        ");
  ASSERT_NE(sub, nullptr);
  // A start cluster of 0 leaves the directory with no chain at all.
  sub[26] = 0x00;  // a directory without a cluster
  sub[27] = 0x00;
  ExpectRefused([](FATFS* fs) { return ReadAll(fs, "SUB/C.TXT"); }, FR_INT_ERR);
  ExpectRefused([](FATFS* fs) { return f_chdir(fs, "SUB"); }, FR_INT_ERR);
  ExpectRefused([](FATFS* fs) {
    DIR d;
    return f_opendir(fs, &d, "SUB");
  }, FR_INT_ERR);
}

TEST_F(Damaged, DirectoryChainLoopEndsTheWalk) {
  std::vector<ClusterRun> runs;
  {
    MemoryDevice dev(bytes_, 512);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
    ASSERT_EQ(GetClusterRuns(&fs, "SUB", &runs), FR_OK);
  }
  // The directory's first cluster now links to itself. A lookup that reaches the end of that
  // cluster follows the link back to the same cluster.
  SetFat(runs[0].volumeCluster, std::uint16_t(runs[0].volumeCluster));
  ExpectRefused([](FATFS* fs) { return ReadAll(fs, "SUB/MISSING.TXT"); }, FR_INT_ERR);
  ExpectRefused([](FATFS* fs) {
    DIR d;
    FRESULT r = f_opendir(fs, &d, "SUB");
    FILINFO fi;
    // The loop ends on an error or at the end of the directory (an empty name). The expected end
    // here is FR_INT_ERR.
    while (r == FR_OK) {
      r = f_readdir(&d, &fi);
      if (r == FR_OK && fi.fname[0] == 0) break;
    }
    f_closedir(&d);
    return r;
  }, FR_INT_ERR);
}

TEST(BadBootSector, RefusedWithNoFilesystem) {
  std::vector<std::uint8_t> good(4u << 20, 0);
  {
    MemoryDevice dev(good, 512);
    ASSERT_EQ(FormatVolume(dev.table(), FormatOptions{}), FR_OK);
  }
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  // The offsets follow the standard boot sector layout. Byte 12 = 4 makes 1024 bytes per sector,
  // while the device has 512. 3 sectors per cluster is not a power of two. Byte 20 is the high
  // byte of the 16-bit total, so 0xFF there gives at least 65280 sectors, but a 4 MiB device has
  // 8192.
  const Case cases[] = {
      {"signature", 510, 0x00},        {"jump", 0, 0x00},
      {"bytes per sector", 12, 0x04},  {"sectors per cluster", 13, 3},
      {"no reserved sector", 14, 0},   {"no FAT", 16, 0},
      {"three FATs", 16, 3},           {"no root entries", 17, 0},
      {"total beyond device", 20, 0xFF}, {"media", 21, 0x12},
      {"FAT size zero", 22, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    bytes[c.at] = c.value;
    // These fields are two bytes wide, so both bytes are cleared to make the whole value 0.
    if (c.at == 14 || c.at == 17 || c.at == 22) bytes[c.at + 1] = 0;
    MemoryDevice dev(bytes, 512);
    FATFS fs;
    EXPECT_EQ(f_mount(&fs, dev.table()), FR_NO_FILESYSTEM);
    EXPECT_FALSE(IsMounted(&fs));
    EXPECT_EQ(dev.writes(), 0u);
  }
  // The same image on a device with 1024-byte sectors. The boot sector still says 512, so the
  // mount fails.
  MemoryDevice other(good, 1024);  // a device with another sector size
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, other.table()), FR_NO_FILESYSTEM);
}

}  // namespace
}  // namespace platform::fatfs
