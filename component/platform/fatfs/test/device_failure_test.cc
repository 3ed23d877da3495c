// Sequences of changes (create, write, extend, truncate, mkdir, delete) run once for every
// device write they make: that write fails (the device stays usable), or the device dies
// there (it and every later write are lost); a write of several sectors is also torn (its
// first half lands), then fails or the device dies. Afterwards the volume must answer
// sensibly, and fsck.fat must find nothing worse than what an interruption may leave
// (fsck_judge.h).
//
// The default run covers a FAT12 volume of 512-byte sectors; FATFS_FULL_MATRIX=1 adds FAT16
// and FAT32 on 512- and 4096-byte sectors.

#include <cstdlib>
#include <functional>
#include <map>

#include "faulty_device.h"
#include "image_fixture.h"
#include "platform/fatfs/test_support/fsck_judge.h"

namespace platform::fatfs {
namespace {

using namespace testing;

struct Geometry {
  const char* name;
  std::uint64_t bytes;
  std::uint32_t sectorSize;
  std::uint32_t clusterBytes;
  bool full;  // only with FATFS_FULL_MATRIX
};

const Geometry kGeometries[] = {
    {"fat12_512", 2u << 20, 512, 1024, false},
    {"fat16_512", 24u << 20, 512, 512, true},
    {"fat32_512", 40u << 20, 512, 512, true},
    {"fat12_4096", 8u << 20, 4096, 4096, false},
    {"fat32_4096", 300u << 20, 4096, 4096, true},
};

// Files of the prepared volume and what they hold.
using Contents = std::map<std::string, std::string>;

const std::string kKeep = Pattern(3000, 1);
const std::string kOld = Pattern(9000, 2);
const std::string kGone = Pattern(5000, 3);
const std::string kInner = Pattern(700, 4);

// One step of a sequence: the kit's answer.
using Step = std::function<FRESULT(FATFS*)>;

FRESULT WriteAt(FATFS* fs, const char* path, std::uint32_t at, const std::string& data) {
  FIL f;
  if (FRESULT r = f_open(fs, &f, path, FA_READ | FA_WRITE); r != FR_OK) return r;
  FRESULT r = f_lseek(&f, at);
  std::uint32_t n = 0;
  if (r == FR_OK) r = f_write(&f, data.data(), std::uint32_t(data.size()), &n);
  const FRESULT c = f_close(&f);
  return r != FR_OK ? r : c;
}

FRESULT SeekAndTruncate(FATFS* fs, const char* path, std::uint32_t at) {
  FIL f;
  if (FRESULT r = f_open(fs, &f, path, FA_READ | FA_WRITE); r != FR_OK) return r;
  FRESULT r = f_lseek(&f, at);
  if (r == FR_OK) r = f_truncate(&f);
  const FRESULT c = f_close(&f);
  return r != FR_OK ? r : c;
}

FRESULT Extend(FATFS* fs, const char* path, std::uint32_t to) {
  FIL f;
  if (FRESULT r = f_open(fs, &f, path, FA_READ | FA_WRITE); r != FR_OK) return r;
  const FRESULT r = f_lseek(&f, to);
  const FRESULT c = f_close(&f);
  return r != FR_OK ? r : c;
}

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  // Files that no step touches: they must read back whole whatever happened.
  Contents untouched;
};

std::vector<Sequence> Sequences() {
  const Contents none;
  return {
      {"create",
       {[](FATFS* fs) { return WriteWholeFile(fs, "NEW.TXT", Pattern(2500, 10), FA_WRITE | FA_CREATE_NEW); },
        [](FATFS* fs) { return WriteWholeFile(fs, "SUB/NEW2.TXT", Pattern(14000, 11), FA_WRITE | FA_CREATE_NEW); }},
       {{"KEEP.TXT", kKeep}, {"OLD.BIN", kOld}, {"SUB/IN.TXT", kInner}}},
      {"write",
       {[](FATFS* fs) { return WriteAt(fs, "OLD.BIN", 4000, Pattern(7000, 12)); },
        [](FATFS* fs) { return WriteAt(fs, "KEEP.TXT", 100, Pattern(200, 13)); }},
       {{"GONE.TXT", kGone}, {"SUB/IN.TXT", kInner}}},
      {"extend",
       {[](FATFS* fs) { return Extend(fs, "OLD.BIN", 20000); },
        [](FATFS* fs) { return Extend(fs, "SUB/IN.TXT", 5000); }},
       {{"KEEP.TXT", kKeep}, {"GONE.TXT", kGone}}},
      {"truncate",
       {[](FATFS* fs) { return SeekAndTruncate(fs, "OLD.BIN", 1500); },
        [](FATFS* fs) { return SeekAndTruncate(fs, "GONE.TXT", 0); }},
       {{"KEEP.TXT", kKeep}, {"SUB/IN.TXT", kInner}}},
      {"mkdir",
       {[](FATFS* fs) { return f_mkdir(fs, "MADE"); },
        [](FATFS* fs) { return WriteWholeFile(fs, "MADE/F.TXT", Pattern(100, 14), FA_WRITE | FA_CREATE_NEW); },
        [](FATFS* fs) { return f_mkdir(fs, "SUB/DEEP"); }},
       {{"KEEP.TXT", kKeep}, {"OLD.BIN", kOld}, {"SUB/IN.TXT", kInner}}},
      {"delete",
       {[](FATFS* fs) { return f_unlink(fs, "GONE.TXT"); },
        [](FATFS* fs) { return f_unlink(fs, "DOOMED"); },
        [](FATFS* fs) { return f_unlink(fs, "SUB/IN.TXT"); }},
       {{"KEEP.TXT", kKeep}, {"OLD.BIN", kOld}}},
  };
}

std::vector<std::uint8_t> PreparedImage(const Geometry& g) {
  std::vector<std::uint8_t> bytes(g.bytes, 0);
  MemoryDevice dev(bytes, g.sectorSize);
  EXPECT_EQ(FormatVolume(dev.table(), FormatOptions{false, g.clusterBytes, 0}), FR_OK);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "KEEP.TXT", kKeep), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "OLD.BIN", kOld), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "GONE.TXT", kGone), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "DOOMED"), FR_OK);
  EXPECT_EQ(f_mkdir(&fs, "SUB"), FR_OK);
  EXPECT_EQ(WriteWholeFile(&fs, "SUB/IN.TXT", kInner), FR_OK);
  EXPECT_EQ(f_umount(&fs), FR_OK);
  return bytes;
}

// Every file of the tree reads to its end without an error; their paths.
void ReadEveryFile(FATFS* fs, const std::string& dir, std::vector<std::string>* seen) {
  DIR d;
  ASSERT_EQ(f_opendir(fs, &d, dir.empty() ? "/" : dir.c_str()), FR_OK) << dir;
  std::vector<std::pair<std::string, bool>> entries;
  for (;;) {
    FILINFO info;
    ASSERT_EQ(f_readdir(&d, &info), FR_OK) << dir;
    if (info.fname[0] == 0) break;
    const std::string name = info.fname;
    if (name == "." || name == "..") continue;
    entries.emplace_back(dir.empty() ? name : dir + "/" + name, (info.fattrib & AM_DIR) != 0);
  }
  ASSERT_EQ(f_closedir(&d), FR_OK);
  for (const auto& [path, isDir] : entries) {
    if (isDir) {
      ReadEveryFile(fs, path, seen);
      continue;
    }
    FRESULT r;
    ReadWholeFile(fs, path.c_str(), &r);
    EXPECT_EQ(r, FR_OK) << path;
    seen->push_back(path);
  }
}

void ExpectUntouched(FATFS* fs, const Contents& untouched) {
  for (const auto& [path, data] : untouched) {
    FRESULT r;
    EXPECT_EQ(ReadWholeFile(fs, path.c_str(), &r), data) << path;
    EXPECT_EQ(r, FR_OK) << path;
  }
}

// The answers a step may give once an earlier write failed: its own failure, or the plain
// consequence of an earlier step that did not happen (a file or folder not made or not
// removed). Never damage (FR_INT_ERR) or a refusal of a sound object.
bool Sensible(FRESULT r) {
  return r == FR_OK || r == FR_DISK_ERR || r == FR_NO_FILE || r == FR_NO_PATH || r == FR_EXIST;
}

// The sector count of every write the sequence makes on a sound device.
std::vector<std::uint32_t> WriteSizes(const Geometry& g, const Sequence& s) {
  std::vector<std::uint8_t> bytes = PreparedImage(g);
  FaultyDevice dev(bytes, g.sectorSize);
  FATFS fs;
  EXPECT_EQ(f_mount(&fs, dev.table()), FR_OK);
  dev.Arm(FaultyDevice::Mode::kFaithful);
  for (const Step& step : s.steps) EXPECT_EQ(step(&fs), FR_OK) << s.name;
  EXPECT_EQ(f_umount(&fs), FR_OK);
  std::vector<std::uint32_t> sizes;
  for (const FaultyDevice::Transfer& t : dev.log()) {
    if (t.write) sizes.push_back(t.count);
  }
  return sizes;
}

void RunMatrix(const Geometry& g) {
  using Mode = FaultyDevice::Mode;
  ScopedTempDir dir;
  std::uint64_t torn = 0;  // cases that tore a transfer
  for (const Sequence& s : Sequences()) {
    const std::vector<std::uint32_t> sizes = WriteSizes(g, s);
    const std::uint64_t writes = sizes.size();
    ASSERT_GT(writes, 0u) << s.name;
    for (const auto mode : {Mode::kFailOne, Mode::kDieAt, Mode::kTearOne, Mode::kTearAndDieAt}) {
      const bool dies = mode == Mode::kDieAt || mode == Mode::kTearAndDieAt;
      const bool tears = mode == Mode::kTearOne || mode == Mode::kTearAndDieAt;
      for (std::uint64_t k = 0; k < writes; ++k) {
        if (tears && sizes[k] < 2) continue;  // a single sector does not tear
        torn += tears;
        SCOPED_TRACE(std::string(g.name) + " " + s.name + (tears ? " torn," : "") +
                     (dies ? " dies at write " : " fails write ") + std::to_string(k));
        std::vector<std::uint8_t> bytes = PreparedImage(g);
        FaultyDevice dev(bytes, g.sectorSize);
        {
          FATFS fs;
          ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
          dev.Arm(mode, k);
          // After a power cut nothing the volume answers matters any more: only the disk does.
          for (const Step& step : s.steps) {
            const FRESULT r = step(&fs);
            if (!dies) {
              EXPECT_TRUE(Sensible(r)) << r;
            }
          }
          if (!dies) {
            // The device works again: the same volume carries on.
            dev.Heal();
            ExpectUntouched(&fs, s.untouched);
            std::vector<std::string> seen;
            ReadEveryFile(&fs, "", &seen);
            const std::string probe = Pattern(4000, 99);
            EXPECT_EQ(WriteWholeFile(&fs, "PROBE.BIN", probe, FA_WRITE | FA_CREATE_NEW), FR_OK);
            FRESULT r;
            EXPECT_EQ(ReadWholeFile(&fs, "PROBE.BIN", &r), probe);
            EXPECT_EQ(f_unlink(&fs, "PROBE.BIN"), FR_OK);
            EXPECT_EQ(f_umount(&fs), FR_OK);
          }
          // A dead device's volume is simply dropped, as at a power cut.
        }
        dev.Heal();
        {
          FATFS fs;
          ASSERT_EQ(f_mount(&fs, dev.table()), FR_OK);
          ExpectUntouched(&fs, s.untouched);
          std::vector<std::string> seen;
          ReadEveryFile(&fs, "", &seen);
          EXPECT_EQ(f_umount(&fs), FR_OK);
        }
        const FsckVerdict verdict = JudgeImage(dir, bytes, 0, /*allowLongChains=*/dies);
        ASSERT_TRUE(verdict.ran) << verdict.output;
        EXPECT_TRUE(verdict.benign) << verdict.output;
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // File data goes out in runs of several sectors, so tearing is always exercised.
  EXPECT_GT(torn, 0u);
}

class DeviceFailure : public ::testing::TestWithParam<Geometry> {};

TEST_P(DeviceFailure, EveryWriteFailedOrCutLeavesAUsableCleanVolume) {
  if (!HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat is not installed";
  const Geometry& g = GetParam();
  if (g.full && std::getenv("FATFS_FULL_MATRIX") == nullptr) {
    GTEST_SKIP() << "set FATFS_FULL_MATRIX=1 for this geometry";
  }
  RunMatrix(g);
}

INSTANTIATE_TEST_SUITE_P(Geometries, DeviceFailure, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::fatfs
