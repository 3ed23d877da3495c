// A cluster move cut at each of its writes (whole, or torn where it spans sectors): at every
// point the directory entry must name a chain that holds the file, so the volume mounts
// again with the file whole and fsck.fat finds at most lost clusters.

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
};

// FAT12 keeps FAT entries across sector borders; FAT32 is what the machines' volumes use.
const Geometry kGeometries[] = {
    {"fat12", 2u << 20, 1024},
    {"fat32", 40u << 20, 512},
};

struct Move {
  const char* name;
  std::uint32_t fileClusterIndex;
  std::uint32_t count;  // 0: to the end of the file
};

// The whole file (the first cluster changes in the directory entry), and its last run (the
// link before it changes).
const Move kMoves[] = {{"whole file", 0, 0}, {"last run", 3, 0}};

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kFileClusters = 6;

std::string FileData(const Geometry& g) { return Pattern(kFileClusters * g.clusterBytes - 100, 7); }
const std::string kNeighbour = Pattern(2500, 8);

std::vector<std::uint8_t> PreparedImage(const Geometry& g) {
  std::vector<std::uint8_t> bytes(g.bytes, 0);
  MemoryDevice dev(bytes, kSectorSize);
  EXPECT_EQ(FormatVolume(dev.table(), FormatOptions{false, g.clusterBytes, 0}), FR_OK);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "MOVED.BIN", FileData(g)), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "NEAR.BIN", kNeighbour), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  return bytes;
}

// Moves the file's clusters well behind everything on the volume; the device's write count.
FRESULT MoveAway(FATFS* fs, const Move& move) {
  std::vector<ClusterRun> near;
  if (FRESULT r = GetClusterRuns(fs, "NEAR.BIN", &near); r != FR_OK) return r;
  FIL f;
  if (FRESULT r = f_open(fs, &f, "MOVED.BIN", FA_READ | FA_WRITE); r != FR_OK) return r;
  const std::uint32_t count = move.count ? move.count : kFileClusters - move.fileClusterIndex;
  FRESULT r = MoveFileClusters(&f, move.fileClusterIndex, count, near.back().volumeCluster + 20);
  const FRESULT c = f_close(&f);
  return r != FR_OK ? r : c;
}

std::vector<std::uint32_t> WriteSizes(const Geometry& g, const Move& move) {
  std::vector<std::uint8_t> bytes = PreparedImage(g);
  FaultyDevice dev(bytes, kSectorSize);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  dev.Arm(FaultyDevice::Mode::kFaithful);
  EXPECT_EQ(MoveAway(&fs, move), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  std::vector<std::uint32_t> sizes;
  for (const FaultyDevice::Transfer& t : dev.log()) {
    if (t.write) sizes.push_back(t.count);
  }
  return sizes;
}

class ClusterMoveCut : public ::testing::TestWithParam<Geometry> {};

TEST_P(ClusterMoveCut, EveryCutLeavesTheFileWholeOnOneChain) {
  if (!HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat is not installed";
  using Mode = FaultyDevice::Mode;
  const Geometry& g = GetParam();
  ScopedTempDir dir;
  for (const Move& move : kMoves) {
    const std::vector<std::uint32_t> sizes = WriteSizes(g, move);
    ASSERT_GT(sizes.size(), 2u) << move.name;
    for (const Mode mode : {Mode::kDieAt, Mode::kTearAndDieAt}) {
      for (std::uint64_t k = 0; k < sizes.size(); ++k) {
        if (mode == Mode::kTearAndDieAt && sizes[k] < 2) continue;
        SCOPED_TRACE(std::string(g.name) + ", " + move.name + ", cut at write " + std::to_string(k) +
                     (mode == Mode::kTearAndDieAt ? " (torn)" : ""));
        std::vector<std::uint8_t> bytes = PreparedImage(g);
        FaultyDevice dev(bytes, kSectorSize);
        {
          FATFS fs;
          ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
          dev.Arm(mode, k);
          MoveAway(&fs, move);  // what it answers after the cut does not matter
        }
        dev.Heal();
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
        FRESULT r;
        EXPECT_TRUE(ReadWholeFile(&fs, "MOVED.BIN", &r) == FileData(g)) << "result " << r;
        EXPECT_TRUE(ReadWholeFile(&fs, "NEAR.BIN", &r) == kNeighbour) << "result " << r;
        ASSERT_EQ(f_umount(&fs), FR_OK);
        const FsckVerdict verdict = JudgeImage(dir, bytes, 0, /*allowLongChains=*/false);
        ASSERT_TRUE(verdict.ran) << verdict.output;
        EXPECT_TRUE(verdict.benign) << verdict.output;
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, ClusterMoveCut, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::fatfs
