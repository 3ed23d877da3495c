// A rename whose device write fails (the device answers an error, then works again) is taken
// back: the call reports the failure, the object keeps its old name and only that one (never
// two entries on one chain), and fsck.fat finds the volume clean. Each write of each rename
// fails once in turn. A power cut is another matter (interrupted_rename_test.cc): there the
// new name is written before the old one goes, so the object is never left without a name.

#include <algorithm>

#include "faulty_device.h"
#include "image_fixture.h"
#include "platform/fatfs/test_support/fsck_judge.h"

namespace platform::fatfs {
namespace {

using namespace testing;

constexpr std::uint32_t kSectorSize = 512;
const std::string kLoader = Pattern(5000, 1);
const std::string kInner = Pattern(700, 2);
const std::string kEdge = Pattern(1500, 3);
const std::string kKeep = Pattern(300, 4);

struct RenameCase {
  const char* name;
  const char* from;  // folder/name
  const char* to;
  // A file of the folder the renamed one stands in, so that "<renamed>/.." is known to
  // lead there; empty for a file.
  const char* besideOld = "";
  const char* besideNew = "";
};

const RenameCase kCases[] = {
    {"file to another folder", "FDE/tmp.efi", "BOOT/bootx64.efi"},
    // Its long-name piece ends one sector and its short entry starts the next: the deletion
    // takes two writes.
    {"name across two sectors", "EDGE/edge file.bin", "BOOT/edge file.bin"},
    {"change of case only", "EDGE/edge file.bin", "EDGE/Edge File.bin"},
    {"folder to another folder", "FDE/Sub", "BOOT/Sub", "tmp.efi", "keep.txt"},
};

std::vector<std::uint8_t> PreparedImage() {
  std::vector<std::uint8_t> bytes(2u << 20, 0);
  MemoryDevice dev(bytes, kSectorSize);
  EXPECT_EQ(FormatVolume(dev.table(), FormatOptions{false, 1024, 0}), FR_OK);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table(), MountOptions{true, nullptr}), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "BOOT"), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "FDE"), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "FDE/Sub"), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "EDGE"), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "BOOT/keep.txt", kKeep), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "FDE/tmp.efi", kLoader), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "FDE/Sub/inner.txt", kInner), FR_OK);
  // "." and ".." and 13 short names fill entries 0-14 of the first 16-entry sector.
  for (int i = 2; i <= 14; ++i) {
    EXPECT_EQ(WriteWholeFile(&fs, ("EDGE/F" + std::to_string(i) + ".TXT").c_str(), "x"), FR_OK);
  }
  EXPECT_EQ(WriteWholeFile(&fs, "EDGE/edge file.bin", kEdge), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  return bytes;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.find('/') + 1); }

// The names a folder lists, "." and ".." left out.
std::vector<std::string> Names(FATFS* fs, const std::string& folder) {
  std::vector<std::string> names;
  DIR d;
  EXPECT_EQ(f_opendir(fs, &d, folder.c_str()), FR_OK) << folder;
  for (;;) {
    FILINFO info;
    if (f_readdir(&d, &info) != FR_OK || info.fname[0] == 0) break;
    const std::string name = info.fname;
    if (name != "." && name != "..") names.push_back(name);
  }
  EXPECT_EQ(f_closedir(&d), FR_OK);
  return names;
}

// The object stands under `path` (exactly that spelling) and under no other name the rename
// knows of, and holds what it held.
void ExpectOnlyUnder(FATFS* fs, const RenameCase& c, const std::string& path) {
  const std::string other = path == c.from ? c.to : c.from;
  const std::vector<std::string> here = Names(fs, FolderOf(path));
  EXPECT_EQ(std::count(here.begin(), here.end(), NameOf(path)), 1) << path;
  const std::vector<std::string> there = Names(fs, FolderOf(other));
  EXPECT_EQ(std::count(there.begin(), there.end(), NameOf(other)), 0) << other;
  if (*c.besideOld == 0) {
    FRESULT r;
    const std::string data = ReadWholeFile(fs, path.c_str(), &r);
    EXPECT_EQ(r, FR_OK) << path;
    EXPECT_EQ(data, FolderOf(c.from) == "EDGE" ? kEdge : kLoader) << path;
  } else {
    FRESULT r;
    EXPECT_EQ(ReadWholeFile(fs, (path + "/inner.txt").c_str(), &r), kInner);
    EXPECT_EQ(r, FR_OK);
    // The folder's ".." leads to the folder that names it.
    const char* beside = path == c.from ? c.besideOld : c.besideNew;
    FILINFO info;
    EXPECT_EQ(f_stat(fs, (path + "/../" + beside).c_str(), &info), FR_OK) << path << "/../" << beside;
  }
}

std::uint64_t WritesOf(const RenameCase& c) {
  std::vector<std::uint8_t> bytes = PreparedImage();
  FaultyDevice dev(bytes, kSectorSize);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table(), MountOptions{true, nullptr}), FR_OK);
  dev.Arm(FaultyDevice::Mode::kFaithful);
  EXPECT_EQ(f_rename(&fs, c.from, c.to), FR_OK);
  ExpectOnlyUnder(&fs, c, c.to);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  return dev.writes();
}

TEST(FailedRename, AFailedWriteTakesTheRenameBackAndTheObjectKeepsOneName) {
  if (!HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat is not installed";
  ScopedTempDir dir;
  for (const RenameCase& c : kCases) {
    const std::uint64_t writes = WritesOf(c);
    ASSERT_GE(writes, 2u) << c.name;
    for (std::uint64_t k = 0; k < writes; ++k) {
      SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(k) + " of " + std::to_string(writes) +
                   " fails");
      std::vector<std::uint8_t> bytes = PreparedImage();
      FaultyDevice dev(bytes, kSectorSize);
      {
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, dev.table(), MountOptions{true, nullptr}), FR_OK);
        dev.Arm(FaultyDevice::Mode::kFailOne, k);
        EXPECT_EQ(f_rename(&fs, c.from, c.to), FR_DISK_ERR);
        ASSERT_TRUE(dev.faulted());
        dev.Heal();
        ExpectOnlyUnder(&fs, c, c.from);
        ASSERT_EQ(f_umount(&fs), FR_OK);
      }
      // What the device holds, read afresh, says the same, and fsck.fat finds nothing at all.
      {
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, dev.table(), MountOptions{true, nullptr}), FR_OK);
        ExpectOnlyUnder(&fs, c, c.from);
        ASSERT_EQ(f_umount(&fs), FR_OK);
      }
      const FsckVerdict verdict = JudgeImage(dir, bytes, 0, /*allowLongChains=*/false);
      ASSERT_TRUE(verdict.ran) << verdict.output;
      EXPECT_TRUE(verdict.clean) << verdict.output;
      // The rename can be made again once the device works.
      {
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, dev.table(), MountOptions{true, nullptr}), FR_OK);
        EXPECT_EQ(f_rename(&fs, c.from, c.to), FR_OK);
        ExpectOnlyUnder(&fs, c, c.to);
        ASSERT_EQ(f_umount(&fs), FR_OK);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace platform::fatfs
