// Whole sectors of a file move in one device transfer per run of contiguous clusters; only a
// partial first or last sector goes through the sector window. The device's log shows how
// each read and write was split, on a contiguous file and on one broken into two runs; the
// window stays coherent with what the direct transfers wrote; a direct write torn in the
// middle leaves a volume fsck.fat finds clean.

#include <algorithm>

#include "faulty_device.h"
#include "image_fixture.h"
#include "platform/fatfs/test_support/fsck_judge.h"

namespace platform::fatfs {
namespace {

using namespace testing;
using Mode = FaultyDevice::Mode;

// FAT16 of 512-byte sectors and 2 KiB clusters: the root directory lies outside the data
// area, so every data transfer the log shows belongs to a file.
constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kCluster = 2048;
constexpr std::uint32_t kFileBytes = 16 * kCluster;

// A transfer in the file's own terms: its first sector counted from the file's start.
struct FileTransfer {
  std::uint32_t fileSector;
  std::uint32_t count;
  bool operator==(const FileTransfer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileTransfer& t) {
  return out << "(" << t.fileSector << "," << t.count << ")";
}

class MultiSector : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.assign(16u << 20, 0);
    {
      MemoryDevice plain(bytes_, kSector);
      ASSERT_EQ(FormatVolume(plain.table(), FormatOptions{false, kCluster, 0}), FR_OK);
    }
    device_ = std::make_unique<FaultyDevice>(bytes_, kSector);
    ASSERT_EQ(f_mount(&fs_, device_->table()), FR_OK);
    VolumeInfo info;
    ASSERT_EQ(GetVolumeInfo(&fs_, &info), FR_OK);
    ASSERT_EQ(info.type, FatType::kFat16);
    firstDataSector_ = info.volumeStartSector + info.firstDataSector;
  }
  void TearDown() override { EXPECT_EQ(f_umount(&fs_), FR_OK); }

  // F.BIN of kFileBytes: one run, or (fragmented) 3 clusters in a hole left by a deleted
  // file and the other 13 after the file that follows the hole.
  void MakeFile(bool fragmented) {
    if (fragmented) {
      ASSERT_EQ(WriteWholeFile(&fs_, "A.BIN", Pattern(2 * kCluster, 1)), FR_OK);
      ASSERT_EQ(WriteWholeFile(&fs_, "HOLE.BIN", Pattern(3 * kCluster, 2)), FR_OK);
      ASSERT_EQ(WriteWholeFile(&fs_, "C.BIN", Pattern(2 * kCluster, 3)), FR_OK);
      ASSERT_EQ(f_unlink(&fs_, "HOLE.BIN"), FR_OK);
    }
    model_ = Pattern(kFileBytes, 4);
    ASSERT_EQ(WriteWholeFile(&fs_, "F.BIN", model_), FR_OK);
    ASSERT_EQ(GetClusterRuns(&fs_, "F.BIN", &runs_), FR_OK);
    ASSERT_EQ(runs_.size(), fragmented ? 2u : 1u);
    if (fragmented) {
      EXPECT_EQ(runs_[0].count, 3u);
    }
  }

  // The logged transfers of one direction that touch the file, in its own terms, sorted.
  // A transfer that leaves the run it starts in shows with the count 0.
  std::vector<FileTransfer> FileTransfers(bool writes) const {
    const std::uint32_t spc = kCluster / kSector;
    std::vector<FileTransfer> out;
    for (const FaultyDevice::Transfer& t : device_->log()) {
      if (t.write != writes || t.sector < firstDataSector_) continue;
      for (const ClusterRun& run : runs_) {
        const std::uint32_t first = firstDataSector_ + (run.volumeCluster - 2) * spc;
        const std::uint32_t end = first + run.count * spc;
        if (t.sector < first || t.sector >= end) continue;
        out.push_back(FileTransfer{run.fileClusterIndex * spc + (t.sector - first),
                                   t.count <= end - t.sector ? t.count : 0});
      }
    }
    std::sort(out.begin(), out.end(), [](const FileTransfer& a, const FileTransfer& b) {
      return a.fileSector < b.fileSector;
    });
    return out;
  }

  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<FaultyDevice> device_;
  FATFS fs_;
  std::uint32_t firstDataSector_ = 0;
  std::vector<ClusterRun> runs_;
  std::string model_;
};

struct SplitCase {
  const char* name;
  std::uint32_t offset;
  std::uint32_t length;
  std::vector<FileTransfer> contiguous;  // expected on one run
  std::vector<FileTransfer> fragmented;  // expected with the run broken after file sector 12
};

// Clusters of 4 sectors; the fragmented file's second run starts at file sector 12.
const SplitCase kSplitCases[] = {
    {"whole clusters", 0, 4 * kCluster, {{0, 16}}, {{0, 12}, {12, 4}}},
    {"whole file", 0, kFileBytes, {{0, 64}}, {{0, 12}, {12, 52}}},
    {"unaligned start and end", 100, 8000, {{0, 1}, {1, 14}, {15, 1}},
     {{0, 1}, {1, 11}, {12, 3}, {15, 1}}},
    {"ends at a cluster and run end", kSector, 3 * kCluster - kSector, {{1, 11}}, {{1, 11}}},
    {"starts at a run start", 3 * kCluster, kCluster + 700, {{12, 5}, {17, 1}},
     {{12, 5}, {17, 1}}},
    {"aligned start, unaligned end", kCluster, 5000, {{4, 9}, {13, 1}}, {{4, 8}, {12, 1}, {13, 1}}},
    {"inside one sector", 10, 20, {{0, 1}}, {{0, 1}}},
};

TEST_F(MultiSector, WholeSectorsGoOutInOneTransferPerRun) {
  for (const bool fragmented : {false, true}) {
    if (fragmented) {
      ASSERT_EQ(f_unlink(&fs_, "F.BIN"), FR_OK);
    }
    MakeFile(fragmented);
    for (const SplitCase& c : kSplitCases) {
      SCOPED_TRACE(std::string(c.name) + (fragmented ? ", fragmented" : ", contiguous"));
      const std::vector<FileTransfer>& expected = fragmented ? c.fragmented : c.contiguous;
      FIL f;
      ASSERT_EQ(f_open(&fs_, &f, "F.BIN", FA_READ | FA_WRITE), FR_OK);
      // Read first, while the window holds none of the file's sectors.
      std::string back(c.length, '\0');
      ASSERT_EQ(f_lseek(&f, c.offset), FR_OK);
      device_->Arm(Mode::kFaithful);
      std::uint32_t n = 0;
      ASSERT_EQ(f_read(&f, back.data(), c.length, &n), FR_OK);
      ASSERT_EQ(n, c.length);
      EXPECT_EQ(FileTransfers(false), expected);
      EXPECT_TRUE(back == model_.substr(c.offset, c.length));

      const std::string data = Pattern(c.length, c.offset + 7);
      ASSERT_EQ(f_lseek(&f, c.offset), FR_OK);
      device_->Arm(Mode::kFaithful);
      ASSERT_EQ(f_write(&f, data.data(), c.length, &n), FR_OK);
      ASSERT_EQ(n, c.length);
      EXPECT_EQ(FileTransfers(true), expected);
      model_.replace(c.offset, c.length, data);
      ASSERT_EQ(f_close(&f), FR_OK);
      // Writing in place neither grew nor moved the file.
      std::vector<ClusterRun> runs;
      ASSERT_EQ(GetClusterRuns(&fs_, "F.BIN", &runs), FR_OK);
      ASSERT_EQ(runs.size(), runs_.size());
    }
    FRESULT r;
    EXPECT_TRUE(ReadWholeFile(&fs_, "F.BIN", &r) == model_);
    EXPECT_EQ(r, FR_OK);
  }
}

TEST_F(MultiSector, GrowingWriteAcrossAHoleAllocatesOnlyWhatItFills) {
  ASSERT_EQ(WriteWholeFile(&fs_, "A.BIN", Pattern(2 * kCluster, 1)), FR_OK);
  ASSERT_EQ(WriteWholeFile(&fs_, "HOLE.BIN", Pattern(3 * kCluster, 2)), FR_OK);
  ASSERT_EQ(WriteWholeFile(&fs_, "C.BIN", Pattern(2 * kCluster, 3)), FR_OK);
  ASSERT_EQ(f_unlink(&fs_, "HOLE.BIN"), FR_OK);
  // Exactly 7 clusters, then 2 more and a bit: the chain ends where the data does.
  FIL f;
  ASSERT_EQ(f_open(&fs_, &f, "F.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
  const std::string first = Pattern(7 * kCluster, 5), second = Pattern(2 * kCluster + 300, 6);
  device_->Arm(Mode::kFaithful);
  std::uint32_t n = 0;
  ASSERT_EQ(f_write(&f, first.data(), std::uint32_t(first.size()), &n), FR_OK);
  ASSERT_EQ(GetClusterRuns(&f, &runs_), FR_OK);
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[0].count + runs_[1].count, 7u);
  EXPECT_EQ(FileTransfers(true), (std::vector<FileTransfer>{{0, 12}, {12, 16}}));
  device_->Arm(Mode::kFaithful);
  ASSERT_EQ(f_write(&f, second.data(), std::uint32_t(second.size()), &n), FR_OK);
  ASSERT_EQ(GetClusterRuns(&f, &runs_), FR_OK);
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[1].count, 7u);
  EXPECT_EQ(FileTransfers(true), (std::vector<FileTransfer>{{28, 8}, {36, 1}}));
  ASSERT_EQ(f_close(&f), FR_OK);
  FRESULT r;
  EXPECT_TRUE(ReadWholeFile(&fs_, "F.BIN", &r) == first + second);
}

TEST_F(MultiSector, WindowAndDirectTransfersSeeEachOthersData) {
  MakeFile(false);
  FIL f;
  ASSERT_EQ(f_open(&fs_, &f, "F.BIN", FA_READ | FA_WRITE), FR_OK);
  auto writeAt = [&](std::uint32_t at, const std::string& data) {
    std::uint32_t n = 0;
    ASSERT_EQ(f_lseek(&f, at), FR_OK);
    ASSERT_EQ(f_write(&f, data.data(), std::uint32_t(data.size()), &n), FR_OK);
    model_.replace(at, data.size(), data);
  };
  auto expectAt = [&](std::uint32_t at, std::uint32_t length) {
    std::string back(length, '\0');
    std::uint32_t n = 0;
    ASSERT_EQ(f_lseek(&f, at), FR_OK);
    ASSERT_EQ(f_read(&f, back.data(), length, &n), FR_OK);
    EXPECT_TRUE(back == model_.substr(at, length)) << "at " << at;
  };
  // A partial write leaves file sector 1 in the window; a direct write then replaces that
  // sector on the device, and a partial read of it must not be served the window's copy.
  writeAt(600, Pattern(10, 20));
  writeAt(kSector, Pattern(2 * kCluster, 21));
  expectAt(600, 10);
  // The other way round: a direct read of sectors the window was just changed in.
  writeAt(700, Pattern(10, 22));
  expectAt(0, 4 * kSector);
  // Head and tail through the window, the middle direct, in one call each way.
  writeAt(300, Pattern(3 * kCluster, 23));
  expectAt(200, 3 * kCluster + 300);
  ASSERT_EQ(f_close(&f), FR_OK);
  FRESULT r;
  EXPECT_TRUE(ReadWholeFile(&fs_, "F.BIN", &r) == model_);
}

struct TornCase {
  const char* name;
  std::uint32_t fileBytes;  // before the write
  std::uint32_t offset;
  std::uint32_t length;
};

const TornCase kTornCases[] = {
    {"new file", 0, 0, 32 * kCluster},
    {"over the end, from a cluster start", 5 * kCluster, 2 * kCluster, 10 * kCluster},
    {"over the end, unaligned", 5 * kCluster + 100, 3 * kCluster + 100, 10 * kCluster},
    {"inside the file", 12 * kCluster, kCluster, 6 * kCluster},
};

TEST_F(MultiSector, TornDirectWriteReleasesWhatItLinkedAndLeavesACleanVolume) {
  if (!HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat is not installed";
  ScopedTempDir dir;
  for (const TornCase& c : kTornCases) {
    SCOPED_TRACE(c.name);
    const std::string before = Pattern(c.fileBytes, 30);
    ASSERT_EQ(WriteWholeFile(&fs_, "T.BIN", before), FR_OK);
    std::vector<ClusterRun> runsBefore;
    ASSERT_EQ(GetClusterRuns(&fs_, "T.BIN", &runsBefore), FR_OK);
    std::uint32_t freeBefore = 0;
    ASSERT_EQ(f_getfree(&fs_, &freeBefore), FR_OK);

    FIL f;
    ASSERT_EQ(f_open(&fs_, &f, "T.BIN", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, c.offset), FR_OK);
    // The direct transfer is the call's first write: a partial head sector waits in the
    // window until then.
    device_->Arm(Mode::kTearOne, 0);
    const std::string data = Pattern(c.length, 31);
    std::uint32_t n = 0;
    EXPECT_EQ(f_write(&f, data.data(), c.length, &n), FR_DISK_ERR);
    ASSERT_TRUE(device_->faulted());
    ASSERT_FALSE(device_->log().empty());
    const auto torn = std::find_if(device_->log().begin(), device_->log().end(),
                                   [](const FaultyDevice::Transfer& t) { return t.write; });
    ASSERT_NE(torn, device_->log().end());
    EXPECT_GT(torn->count, 1u);
    device_->Heal();
    const std::uint32_t head = (kSector - c.offset % kSector) % kSector;
    EXPECT_EQ(n, head);
    EXPECT_EQ(f_size(&f), std::max(c.fileBytes, c.offset + head));
    ASSERT_EQ(f_close(&f), FR_OK);

    // The chain is what the size needs; the clusters the write linked went back.
    std::vector<ClusterRun> runs;
    ASSERT_EQ(GetClusterRuns(&fs_, "T.BIN", &runs), FR_OK);
    ASSERT_EQ(runs.size(), runsBefore.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].volumeCluster, runsBefore[i].volumeCluster);
      EXPECT_EQ(runs[i].count, runsBefore[i].count);
    }
    std::uint32_t freeAfter = 0;
    ASSERT_EQ(f_getfree(&fs_, &freeAfter), FR_OK);
    EXPECT_EQ(freeAfter, freeBefore);
    // Bytes before the write stay; the torn range holds old or new bytes.
    FRESULT r;
    const std::string after = ReadWholeFile(&fs_, "T.BIN", &r);
    EXPECT_EQ(r, FR_OK);
    EXPECT_TRUE(after.substr(0, c.offset) == before.substr(0, c.offset));

    ASSERT_EQ(f_umount(&fs_), FR_OK);
    const FsckVerdict verdict = JudgeImage(dir, bytes_, 0, /*allowLongChains=*/false);
    ASSERT_TRUE(verdict.ran) << verdict.output;
    EXPECT_TRUE(verdict.clean) << verdict.output;
    ASSERT_EQ(f_mount(&fs_, device_->table()), FR_OK);
    ASSERT_EQ(f_unlink(&fs_, "T.BIN"), FR_OK);
  }
}

}  // namespace
}  // namespace platform::fatfs
