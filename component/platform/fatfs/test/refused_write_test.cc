// A device that refuses writes below the kit's notice (it reports itself writable), a close
// that has nothing to write, and short names with a blank inside as other tools store them.

#include <algorithm>
#include <cstring>
#include <string>

#include "faulty_device.h"
#include "image_fixture.h"

namespace platform::fatfs {
namespace {

using namespace testing;

std::vector<std::uint8_t> SmallVolume(std::uint64_t bytes, std::uint32_t clusterBytes) {
  std::vector<std::uint8_t> image(bytes, 0);
  MemoryDevice dev(image, 512);
  EXPECT_EQ(FormatVolume(dev.table(), FormatOptions{false, clusterBytes, 0}), FR_OK);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "KEEP.TXT", Pattern(3000, 1)), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "OTHER.TXT", Pattern(700, 2)), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  return image;
}

TEST(RefusedWrite, LeavesNoPhantomChangesAndTheVolumeCloses) {
  std::vector<std::uint8_t> image = SmallVolume(2u << 20, 1024);
  FaultyDevice dev(image, 512);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
  dev.Arm(FaultyDevice::Mode::kRefuseAll);

  FIL f;
  EXPECT_EQ(f_open(&fs, &f, "NEW.TXT", FA_WRITE | FA_CREATE_NEW), FR_DISK_ERR);
  FILINFO info;
  EXPECT_EQ(f_stat(&fs, "NEW.TXT", &info), FR_NO_FILE);
  // A second try meets the same refusal, not an entry that only lives in memory.
  EXPECT_EQ(f_open(&fs, &f, "NEW.TXT", FA_WRITE | FA_CREATE_NEW), FR_DISK_ERR);
  EXPECT_EQ(f_mkdir(&fs, "DIR"), FR_DISK_ERR);
  EXPECT_EQ(f_stat(&fs, "DIR", &info), FR_NO_FILE);
  EXPECT_EQ(f_unlink(&fs, "OTHER.TXT"), FR_DISK_ERR);

  // A write into an existing file fails, and the file keeps what the device holds.
  ASSERT_EQ(f_open(&fs, &f, "KEEP.TXT", FA_READ | FA_WRITE), FR_OK);
  ASSERT_EQ(f_lseek(&f, 100), FR_OK);
  std::uint32_t n = 0;
  const std::string change = Pattern(200, 3);
  EXPECT_EQ(f_write(&f, change.data(), 200, &n), FR_DISK_ERR);
  f_close(&f);

  FRESULT r;
  EXPECT_EQ(ReadWholeFile(&fs, "KEEP.TXT", &r), Pattern(3000, 1));
  EXPECT_EQ(r, FR_OK);
  EXPECT_EQ(ReadWholeFile(&fs, "OTHER.TXT", &r), Pattern(700, 2));
  EXPECT_EQ(r, FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
}

TEST(RefusedWrite, FileGrownByAFailedWriteKeepsItsChainWithinItsSize) {
  // 5000 bytes are nine whole sectors, written straight from the caller's buffer, and a
  // partial tenth that goes out from the window: either write fails.
  for (const std::uint64_t failing : {0u, 1u}) {
    SCOPED_TRACE("f_write's write " + std::to_string(failing) + " fails");
    std::vector<std::uint8_t> image = SmallVolume(2u << 20, 1024);
    FaultyDevice dev(image, 512);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
    std::uint32_t freeBefore = 0;
    ASSERT_EQ(f_getfree(&fs, &freeBefore), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&fs, &f, "NEW.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
    dev.Arm(FaultyDevice::Mode::kFailOne, failing);
    const std::string data = Pattern(5000, 4);
    std::uint32_t n = 0;
    EXPECT_EQ(f_write(&f, data.data(), 5000, &n), FR_DISK_ERR);
    // No byte counts in the size that the device does not hold: the file stays empty, and
    // its close does not give it bytes the failed write never stored.
    EXPECT_EQ(f_size(&f), 0u);
    EXPECT_EQ(n, 0u);
    dev.Heal();
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO info;
    ASSERT_EQ(f_stat(&fs, "NEW.BIN", &info), FR_OK);
    EXPECT_EQ(info.fsize, 0u);
    std::vector<ClusterRun> runs;
    ASSERT_EQ(GetClusterRuns(&fs, "NEW.BIN", &runs), FR_OK);
    EXPECT_TRUE(runs.empty());
    std::uint32_t freeAfter = 0;
    ASSERT_EQ(f_getfree(&fs, &freeAfter), FR_OK);
    EXPECT_EQ(freeAfter, freeBefore);
    ASSERT_EQ(f_umount(&fs), FR_OK);
  }
}

TEST(UnchangedVolume, ClosesWithoutASingleWrite) {
  // FAT32 (its FSInfo sector is what an unmount used to rewrite), with the free count
  // unknown as other tools leave it.
  std::vector<std::uint8_t> image = SmallVolume(34u << 20, 512);
  std::uint8_t* fsinfo = image.data() + 512;
  ASSERT_EQ(std::memcmp(fsinfo, "RRaA", 4), 0);
  std::memset(fsinfo + 488, 0xFF, 4);
  FaultyDevice dev(image, 512);
  {
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
    VolumeInfo info;
    ASSERT_EQ(GetVolumeInfo(&fs, &info), FR_OK);
    ASSERT_EQ(info.type, FatType::kFat32);
    dev.Arm(FaultyDevice::Mode::kRefuseAll);
    FRESULT r;
    EXPECT_EQ(ReadWholeFile(&fs, "KEEP.TXT", &r), Pattern(3000, 1));
    EXPECT_EQ(f_umount(&fs), FR_OK);
    EXPECT_EQ(dev.writes(), 0u);
  }
  // Once the volume changes, the stale count is put right with it.
  dev.Heal();
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
  ASSERT_EQ(WriteWholeFile(&fs, "MORE.TXT", "x"), FR_OK);
  std::uint32_t freeClusters = 0;
  ASSERT_EQ(f_getfree(&fs, &freeClusters), FR_OK);
  ASSERT_EQ(f_umount(&fs), FR_OK);
  std::uint32_t stored;
  std::memcpy(&stored, fsinfo + 488, 4);
  EXPECT_EQ(stored, freeClusters);
}

TEST(ShortNames, BlankInsideANameIsListedAndMatchedAsStored) {
  std::vector<std::uint8_t> image = SmallVolume(2u << 20, 1024);
  {
    MemoryDevice dev(image, 512);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "AXB.TXT", "spaced"), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "A.TXT", "plain"), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);
  }
  // What another tool stores for "A B.TXT".
  const char stored[] = "AXB     TXT";
  auto at = std::search(image.begin(), image.end(), stored, stored + 11);
  ASSERT_NE(at, image.end());
  at[1] = ' ';

  MemoryDevice dev(image, 512);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
  DIR d;
  ASSERT_EQ(f_opendir(&fs, &d, "/"), FR_OK);
  std::vector<std::string> names;
  for (FILINFO info; f_readdir(&d, &info) == FR_OK && info.fname[0] != 0;) names.push_back(info.fname);
  ASSERT_EQ(f_closedir(&d), FR_OK);
  EXPECT_EQ(std::count(names.begin(), names.end(), "A B.TXT"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "A.TXT"), 1);
  FRESULT r;
  EXPECT_EQ(ReadWholeFile(&fs, "A B.TXT", &r), "spaced");
  EXPECT_EQ(r, FR_OK);
  EXPECT_EQ(ReadWholeFile(&fs, "a b.txt", &r), "spaced");
  EXPECT_EQ(ReadWholeFile(&fs, "A.TXT", &r), "plain");
  // The kit still makes no such name itself.
  FIL f;
  EXPECT_EQ(f_open(&fs, &f, "C D.TXT", FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME);
  ASSERT_EQ(f_umount(&fs), FR_OK);
}

}  // namespace
}  // namespace platform::fatfs
