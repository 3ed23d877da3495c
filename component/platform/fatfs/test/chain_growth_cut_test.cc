// Chains that grow into a cluster far from their end: a full folder taking one more entry
// (a file or a folder), and a file written on past its last cluster. The new cluster's FAT
// entry and the link to it then lie in different FAT sectors (and different transfers of one
// FAT write). Cut at each write, whole or torn: no chain may run into a cluster the FAT shows
// free, the folder's old entries stay readable, the chain takes the addition again, and
// fsck.fat finds at most lost clusters (and a chain longer than a grown file's size).

#include "faulty_device.h"
#include "image_fixture.h"
#include "platform/fatfs/test_support/fsck_judge.h"

namespace platform::fatfs {
namespace {

using namespace testing;

struct Geometry {
  const char* name;
  std::uint64_t bytes;
  std::uint32_t clusterBytes;
  std::uint32_t fillerClusters;  // put between the folder and the first free cluster
};

const Geometry kGeometries[] = {
    {"fat12", 2u << 20, 512, 1100},
    {"fat32", 40u << 20, 512, 1100},
};

struct Growth {
  const char* name;
  FRESULT (*add)(FATFS* fs);
  bool grows = false;  // a chain grown behind a file's size is then no fault
};

FRESULT AddFile(FATFS* fs) { return WriteWholeFile(fs, "/FULL/NEWFILE.BIN", "new"); }
FRESULT AddFolder(FATFS* fs) { return f_mkdir(fs, "/FULL/NEWDIR"); }

FRESULT Append(FATFS* fs) {
  FIL f;
  if (FRESULT r = f_open(fs, &f, "/TAIL.BIN", FA_WRITE); r != FR_OK) return r;
  const std::string more = Pattern(3000, 5);
  std::uint32_t written = 0;
  FRESULT r = f_lseek(&f, f_size(&f));
  if (r == FR_OK) r = f_write(&f, more.data(), std::uint32_t(more.size()), &written);
  const FRESULT c = f_close(&f);
  return r != FR_OK ? r : c;
}
const Growth kGrowths[] = {
    {"a file to a full folder", &AddFile},
    {"a folder to a full folder", &AddFolder},
    {"bytes to a file", &Append, true},
};

constexpr std::uint32_t kSectorSize = 512;

std::string EntryName(std::uint32_t k) { return "/FULL/F" + std::to_string(k) + ".TXT"; }
std::string EntryData(std::uint32_t k) { return "entry " + std::to_string(k); }

// "FULL" in the volume's first clusters, filled up to its last entry ("." and ".." take
// two), and a file of a few bytes; then a filler that moves the first free cluster far
// behind them.
std::vector<std::uint8_t> PreparedImage(const Geometry& g) {
  std::vector<std::uint8_t> bytes(g.bytes, 0);
  MemoryDevice dev(bytes, kSectorSize);
  EXPECT_EQ(FormatVolume(dev.table(), FormatOptions{false, g.clusterBytes, 0}), FR_OK);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "/FULL"), FR_OK);
  for (std::uint32_t k = 0; k + 2 < g.clusterBytes / 32; ++k) {
    EXPECT_EQ(WriteWholeFile(&fs, EntryName(k).c_str(), EntryData(k)), FR_OK);
  }
  EXPECT_EQ(WriteWholeFile(&fs, "/TAIL.BIN", "tail"), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "/FILLER.BIN", Pattern(g.fillerClusters * g.clusterBytes, 3)), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  return bytes;
}

std::vector<std::uint32_t> WriteSizes(const Geometry& g, const Growth& growth) {
  std::vector<std::uint8_t> bytes = PreparedImage(g);
  FaultyDevice dev(bytes, kSectorSize);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  dev.Arm(FaultyDevice::Mode::kFaithful);
  EXPECT_EQ(growth.add(&fs), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  std::vector<std::uint32_t> sizes;
  for (const FaultyDevice::Transfer& t : dev.log()) {
    if (t.write) sizes.push_back(t.count);
  }
  return sizes;
}

class ChainGrowthCut : public ::testing::TestWithParam<Geometry> {};

TEST_P(ChainGrowthCut, EveryCutLeavesChainsOnAllocatedClusters) {
  if (!HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat is not installed";
  using Mode = FaultyDevice::Mode;
  const Geometry& g = GetParam();
  ScopedTempDir dir;
  for (const Growth& growth : kGrowths) {
    const std::vector<std::uint32_t> sizes = WriteSizes(g, growth);
    ASSERT_GT(sizes.size(), 2u) << growth.name;
    for (const Mode mode : {Mode::kDieAt, Mode::kTearAndDieAt}) {
      for (std::uint64_t k = 0; k < sizes.size(); ++k) {
        if (mode == Mode::kTearAndDieAt && sizes[k] < 2) continue;
        SCOPED_TRACE(std::string(g.name) + ", adding " + growth.name + ", cut at write " +
                     std::to_string(k) + (mode == Mode::kTearAndDieAt ? " (torn)" : ""));
        std::vector<std::uint8_t> bytes = PreparedImage(g);
        FaultyDevice dev(bytes, kSectorSize);
        {
          FATFS fs;
          ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
          dev.Arm(mode, k);
          growth.add(&fs);  // what it answers after the cut does not matter
        }
        dev.Heal();
        const FsckVerdict verdict = JudgeImage(dir, bytes, 0, growth.grows);
        ASSERT_TRUE(verdict.ran) << verdict.output;
        EXPECT_TRUE(verdict.benign) << verdict.output;
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
        for (std::uint32_t e = 0; e + 2 < g.clusterBytes / 32; ++e) {
          FRESULT r;
          EXPECT_EQ(ReadWholeFile(&fs, EntryName(e).c_str(), &r), EntryData(e)) << "result " << r;
        }
        FRESULT r;
        EXPECT_EQ(ReadWholeFile(&fs, "/TAIL.BIN", &r).substr(0, 4), "tail") << "result " << r;
        // The chain takes the addition again: it is whole.
        const FRESULT again = growth.add(&fs);
        EXPECT_TRUE(again == FR_OK || again == FR_EXIST) << "result " << again;
        ASSERT_EQ(f_umount(&fs), FR_OK);
        const FsckVerdict after = JudgeImage(dir, bytes, 0, growth.grows);
        EXPECT_TRUE(after.benign) << after.output;
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, ChainGrowthCut, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::fatfs
