// A rename writes the new entry before it deletes the old one, so a power cut in between
// leaves two entries on one chain. Replacing a file through a temporary one is then taken
// back as a recovery does it (the temporary rewritten or removed, the target replaced): the
// chain the other name still holds must neither be freed nor written through, and the
// volume must end with nothing worse than lost clusters.

#include <functional>

#include "faulty_device.h"
#include "image_fixture.h"
#include "platform/fatfs/test_support/fsck_judge.h"

namespace platform::fatfs {
namespace {

using namespace testing;

constexpr std::uint32_t kSectorSize = 512;
const std::string kLoader = Pattern(5000, 1);    // what the rename puts in place
const std::string kOriginal = Pattern(3500, 2);  // what stood there, and its saved copy

std::vector<std::uint8_t> PreparedImage() {
  std::vector<std::uint8_t> bytes(2u << 20, 0);
  MemoryDevice dev(bytes, kSectorSize);
  EXPECT_EQ(FormatVolume(dev.table(), FormatOptions{false, 1024, 0}), FR_OK);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "BOOT"), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "FDE"), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "BOOT/MGR.EFI", kOriginal), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "FDE/COPY.EFI", kOriginal), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "FDE/TMP.EFI", kLoader), FR_OK);
  EXPECT_EQ(f_unlink(&fs, "BOOT/MGR.EFI"), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  return bytes;
}

bool Exists(FATFS* fs, const char* path) {
  FILINFO info;
  return f_stat(fs, path, &info) == FR_OK;
}

// Whether a file reads back as `data`; the mismatch stated briefly.
::testing::AssertionResult ReadsAs(FATFS* fs, const char* path, const std::string& data) {
  FRESULT r;
  const std::string got = ReadWholeFile(fs, path, &r);
  if (r == FR_OK && got == data) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << ": result " << r << ", " << got.size() << " bytes of "
                                       << data.size() << (got.size() == data.size() ? ", other bytes" : "");
}

// The temporary file filled with the saved copy, the way each caller rewrites a file.
using Rewrite = std::function<FRESULT(FATFS*)>;

FRESULT TruncateAndWrite(FATFS* fs) {
  FIL f;
  if (FRESULT r = f_open(fs, &f, "FDE/TMP.EFI", FA_READ | FA_WRITE | FA_OPEN_ALWAYS); r != FR_OK) return r;
  FRESULT r = f_truncate(&f);
  std::uint32_t n = 0;
  if (r == FR_OK) r = f_write(&f, kOriginal.data(), std::uint32_t(kOriginal.size()), &n);
  const FRESULT c = f_close(&f);
  return r != FR_OK ? r : c;
}

FRESULT WriteOver(FATFS* fs) {
  // No truncation: the copy is written over the start of what the file holds, then cut.
  FIL f;
  if (FRESULT r = f_open(fs, &f, "FDE/TMP.EFI", FA_READ | FA_WRITE | FA_OPEN_ALWAYS); r != FR_OK) return r;
  std::uint32_t n = 0;
  FRESULT r = f_write(&f, kOriginal.data(), std::uint32_t(kOriginal.size()), &n);
  if (r == FR_OK) r = f_truncate(&f);
  const FRESULT c = f_close(&f);
  return r != FR_OK ? r : c;
}

FRESULT CreateAlways(FATFS* fs) { return WriteWholeFile(fs, "FDE/TMP.EFI", kOriginal); }

FRESULT RemoveFirst(FATFS* fs) {
  if (Exists(fs, "FDE/TMP.EFI")) {
    if (FRESULT r = f_unlink(fs, "FDE/TMP.EFI"); r != FR_OK) return r;
  }
  return WriteWholeFile(fs, "FDE/TMP.EFI", kOriginal, FA_WRITE | FA_CREATE_NEW);
}

struct Recovery {
  const char* name;
  Rewrite rewrite;
};

const Recovery kRecoveries[] = {
    {"truncate and write", TruncateAndWrite},
    {"write over", WriteOver},
    {"create always", CreateAlways},
    {"remove first", RemoveFirst},
};

// The writes of the rename on a sound device.
std::uint64_t WritesOfRename() {
  std::vector<std::uint8_t> bytes = PreparedImage();
  FaultyDevice dev(bytes, kSectorSize);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  dev.Arm(FaultyDevice::Mode::kFaithful);
  EXPECT_EQ(f_rename(&fs, "FDE/TMP.EFI", "BOOT/MGR.EFI"), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  return dev.writes();
}

TEST(InterruptedRename, EachRecoveryKeepsTheChainTheOtherNameHolds) {
  if (!HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat is not installed";
  ScopedTempDir dir;
  const std::uint64_t writes = WritesOfRename();
  ASSERT_GE(writes, 2u);
  bool sawBothNames = false;
  for (const Recovery& recovery : kRecoveries) {
    for (std::uint64_t k = 0; k <= writes; ++k) {
      SCOPED_TRACE(std::string(recovery.name) + ", rename cut at write " + std::to_string(k));
      std::vector<std::uint8_t> bytes = PreparedImage();
      FaultyDevice dev(bytes, kSectorSize);
      {
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
        dev.Arm(FaultyDevice::Mode::kDieAt, k);
        f_rename(&fs, "FDE/TMP.EFI", "BOOT/MGR.EFI");
      }
      dev.Heal();
      FATFS fs;
      ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
      const bool renamed = Exists(&fs, "BOOT/MGR.EFI");
      sawBothNames |= renamed && Exists(&fs, "FDE/TMP.EFI");

      ASSERT_EQ(recovery.rewrite(&fs), FR_OK);
      EXPECT_TRUE(ReadsAs(&fs, "FDE/TMP.EFI", kOriginal));
      if (renamed) {
        EXPECT_TRUE(ReadsAs(&fs, "BOOT/MGR.EFI", kLoader));
        // The target replaced by the temporary, as a replacing rename does.
        ASSERT_EQ(f_unlink(&fs, "BOOT/MGR.EFI"), FR_OK);
      }
      ASSERT_EQ(f_rename(&fs, "FDE/TMP.EFI", "BOOT/MGR.EFI"), FR_OK);
      EXPECT_TRUE(ReadsAs(&fs, "BOOT/MGR.EFI", kOriginal));
      EXPECT_TRUE(ReadsAs(&fs, "FDE/COPY.EFI", kOriginal));
      // New files take free clusters only.
      const std::string probe = Pattern(9000, 3);
      ASSERT_EQ(WriteWholeFile(&fs, "PROBE.BIN", probe), FR_OK);
      EXPECT_TRUE(ReadsAs(&fs, "PROBE.BIN", probe));
      EXPECT_TRUE(ReadsAs(&fs, "BOOT/MGR.EFI", kOriginal));
      ASSERT_EQ(f_umount(&fs), FR_OK);

      const FsckVerdict verdict = JudgeImage(dir, bytes, 0, /*allowLongChains=*/false);
      ASSERT_TRUE(verdict.ran) << verdict.output;
      EXPECT_TRUE(verdict.benign) << verdict.output;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Some cut fell between the new entry and the old one's deletion.
  EXPECT_TRUE(sawBothNames);
}

}  // namespace
}  // namespace platform::fatfs
