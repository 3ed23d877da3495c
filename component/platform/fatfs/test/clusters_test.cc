// Contiguous allocation, cluster runs, the bitmap, moves, first-fit allocation and the
// free-space count as fsck.fat sees it.

#include "image_fixture.h"

namespace platform::fatfs {
namespace {

using namespace testing;

// Cluster 2 is bit 0 of byte 0, so cluster 13 gives i = 11, which is bit 3 of byte 1. The cluster
// must be 2 or more and covered by the bitmap.
bool InUse(const std::vector<std::uint8_t>& bitmap, std::uint32_t cluster) {
  const std::uint32_t i = cluster - 2;
  return (bitmap[i / 8] >> (i % 8)) & 1;
}

// A fresh 16 MiB image for each test, formatted with default options and mounted. The tests below
// take its clusters to be 4096 bytes.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("sys.img");
    MakeSparseImage(image_, 16u << 20);
    device_ = OpenImage(image_, 512);
    ASSERT_EQ(FormatVolume(device_->table(), FormatOptions{}), FR_OK);
    ASSERT_EQ(f_mount(&fs_, device_->table(), MountOptions{true, nullptr}), FR_OK);
  }
  // Unmounts first, so everything held in memory reaches the image before fsck.fat reads it. When
  // the tool is missing, only the unmount is checked.
  void ExpectClean() {
    ASSERT_EQ(f_umount(&fs_), FR_OK);
    if (!HaveTool("fsck.fat")) return;
    CommandResult fsck = CheckVolume(dir_, image_, 0);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  }
  ScopedTempDir dir_;
  std::string image_;
  std::unique_ptr<HostImageDevice> device_;
  FATFS fs_;
};

// A, B and C are written one after another, so B starts at A's start + 4. After B is removed, that
// is the hole.
TEST_F(ClusterTest, FirstFitFragmentsAndExpandFindsContiguousRun) {
  // A, B, C of 4 clusters each, then B removed: a 4-cluster hole at the front.
  for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) {
    ASSERT_EQ(WriteWholeFile(&fs_, name, Pattern(4 * 4096, 1)), FR_OK);
  }
  std::vector<ClusterRun> runsA, runsC;
  ASSERT_EQ(GetClusterRuns(&fs_, "A.BIN", &runsA), FR_OK);
  ASSERT_EQ(runsA.size(), 1u);
  ASSERT_EQ(f_unlink(&fs_, "B.BIN"), FR_OK);
  ASSERT_EQ(GetClusterRuns(&fs_, "C.BIN", &runsC), FR_OK);
  // This is B's old start, since A took exactly the 4 clusters before it.
  const std::uint32_t hole = runsA[0].volumeCluster + 4;

  // Written data fills the hole first, then goes on behind C.
  const std::string six = Pattern(6 * 4096, 2);
  ASSERT_EQ(WriteWholeFile(&fs_, "D.BIN", six), FR_OK);
  std::vector<ClusterRun> runsD;
  ASSERT_EQ(GetClusterRuns(&fs_, "D.BIN", &runsD), FR_OK);
  ASSERT_EQ(runsD.size(), 2u);
  EXPECT_EQ(runsD[0].volumeCluster, hole);
  EXPECT_EQ(runsD[0].count, 4u);
  // The 4-cluster hole takes D's first 4 clusters. The other 2 go to the first free cluster after
  // C, which is C's start + 4.
  EXPECT_EQ(runsD[1].fileClusterIndex, 4u);
  EXPECT_EQ(runsD[1].volumeCluster, runsC[0].volumeCluster + 4);

  // f_expand takes the first free run that is long enough.
  ASSERT_EQ(f_unlink(&fs_, "A.BIN"), FR_OK);  // 4 free at the front again
  FIL f;
  ASSERT_EQ(f_open(&fs_, &f, "Contiguous File.dat", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_expand(&f, 5 * 4096 - 100), FR_OK);
  std::vector<ClusterRun> runs;
  ASSERT_EQ(GetClusterRuns(&f, &runs), FR_OK);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].count, 5u);
  // The 4 clusters A freed are too short for 5. The first run that fits starts right after D's
  // second run of 2 clusters.
  EXPECT_EQ(runs[0].volumeCluster, runsD[1].volumeCluster + 2);
  EXPECT_EQ(f_size(&f), 5u * 4096 - 100);
  // f_expand only allocates for an empty file. After the first call this one already has 5
  // clusters.
  EXPECT_EQ(f_expand(&f, 4096), FR_DENIED);  // not empty any more
  std::vector<std::uint8_t> bitmap;
  ASSERT_EQ(GetAllocationBitmap(&fs_, &bitmap), FR_OK);
  for (std::uint32_t k = 0; k < 5; ++k) EXPECT_TRUE(InUse(bitmap, runs[0].volumeCluster + k));
  EXPECT_FALSE(InUse(bitmap, runsA[0].volumeCluster));
  ASSERT_EQ(f_close(&f), FR_OK);
  ExpectClean();
}

// M takes 6 contiguous clusters and N the one cluster right after them. N's start + 10 is
// therefore free space well past both.
TEST_F(ClusterTest, MoveClustersKeepsDataAndRefusesUsedTarget) {
  const std::string data = Pattern(6 * 4096, 9);
  ASSERT_EQ(WriteWholeFile(&fs_, "M.BIN", data), FR_OK);
  ASSERT_EQ(WriteWholeFile(&fs_, "N.BIN", Pattern(4096, 3)), FR_OK);
  std::vector<ClusterRun> before, nRuns;
  ASSERT_EQ(GetClusterRuns(&fs_, "M.BIN", &before), FR_OK);
  ASSERT_EQ(GetClusterRuns(&fs_, "N.BIN", &nRuns), FR_OK);
  std::uint32_t freeBefore = 0;
  ASSERT_EQ(f_getfree(&fs_, &freeBefore), FR_OK);

  FIL f;
  ASSERT_EQ(f_open(&fs_, &f, "M.BIN", FA_READ), FR_OK);
  const std::uint32_t target = nRuns[0].volumeCluster + 10;
  // A target run that touches a used cluster is refused and nothing changes.
  EXPECT_EQ(MoveFileClusters(&f, 0, 2, nRuns[0].volumeCluster), FR_DENIED);
  // Clusters 5 and 6 are asked for, but M's last cluster index is 5.
  EXPECT_EQ(MoveFileClusters(&f, 5, 2, target), FR_INVALID_PARAMETER);
  // Middle and first clusters move.
  ASSERT_EQ(MoveFileClusters(&f, 2, 3, target), FR_OK);
  ASSERT_EQ(MoveFileClusters(&f, 0, 1, target + 20), FR_OK);
  std::vector<ClusterRun> after;
  ASSERT_EQ(GetClusterRuns(&f, &after), FR_OK);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].volumeCluster, target + 20);
  EXPECT_EQ(after[1].volumeCluster, before[0].volumeCluster + 1);
  EXPECT_EQ(after[2].volumeCluster, target);
  EXPECT_EQ(after[2].count, 3u);
  EXPECT_EQ(after[3].volumeCluster, before[0].volumeCluster + 5);
  FIL second;
  ASSERT_EQ(f_open(&fs_, &second, "M.BIN", FA_READ), FR_OK);
  // M.BIN now has two open handles, so the move is refused with FR_LOCKED.
  EXPECT_EQ(MoveFileClusters(&f, 0, 1, target + 30), FR_LOCKED);  // open twice
  ASSERT_EQ(f_close(&second), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  EXPECT_EQ(ReadWholeFile(&fs_, "M.BIN"), data);
  std::uint32_t freeAfter = 0;
  ASSERT_EQ(f_getfree(&fs_, &freeAfter), FR_OK);
  // Each move takes as many clusters as it frees, so the free count must come back unchanged.
  EXPECT_EQ(freeAfter, freeBefore);
  VolumeInfo info;
  ASSERT_EQ(GetVolumeInfo(&fs_, &info), FR_OK);
  EXPECT_EQ(info.freeClusters, freeAfter);
  ExpectClean();
}

// FAT32 with 512-byte clusters on 40 MiB. fsck.fat runs with -n (no changes) on the image while it
// is still mounted, so the free count fsck.fat reads is the one in the FSInfo sector after the
// unlink.
TEST(FsInfo, FreeCountStaysExactOnFat32) {
  if (!HaveTool("fsck.fat")) GTEST_SKIP();
  ScopedTempDir dir;
  const std::string image = dir.File("f32.img");
  MakeSparseImage(image, 40u << 20);
  auto dev = OpenImage(image, 512);
  ASSERT_EQ(FormatVolume(dev->table(), FormatOptions{false, 512, 0}), FR_OK);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, dev->table()), FR_OK);
  ASSERT_EQ(WriteWholeFile(&fs, "ONE.BIN", Pattern(100000, 1)), FR_OK);
  ASSERT_EQ(WriteWholeFile(&fs, "TWO.BIN", Pattern(30000, 2)), FR_OK);
  ASSERT_EQ(f_unlink(&fs, "ONE.BIN"), FR_OK);
  // No unmount: every call has written the FSInfo sector already.
  CommandResult fsck = RunCommand(Tool("fsck.fat") + " -n -v " + image);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  EXPECT_EQ(fsck.output.find("Free cluster summary wrong"), std::string::npos) << fsck.output;
  ASSERT_EQ(f_umount(&fs), FR_OK);
}

}  // namespace
}  // namespace platform::fatfs
