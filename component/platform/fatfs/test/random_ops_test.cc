// A seeded random sequence of file and directory operations against a model of what
// the volume should hold; fsck.fat judges the image and every file reads back.

#include <iostream>
#include <map>
#include <random>
#include <set>

#include "image_fixture.h"

namespace platform::fatfs {
namespace {

using namespace testing;

// The expected state of one file on the volume; data and known are kept the same length, so known
// can be indexed at every offset of data.
struct ModelFile {
  std::string data;
  std::string known;  // 1 where the byte is defined (bytes added by a seek are not)
};

// One volume layout and seed; name also becomes the test's name through the generator passed to
// the instantiation.
struct RandomCase {
  const char* name;
  std::uint64_t imageBytes;
  std::uint32_t sectorSize;
  std::uint32_t clusterBytes;
  bool longNames;
  unsigned seed;
};

class RandomOps : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomOps, ImageStaysCleanAndFilesReadBack) {
  const RandomCase& c = GetParam();
  ScopedTempDir dir;
  const std::string image = dir.File("random.img");
  MakeSparseImage(image, c.imageBytes);
  auto dev = OpenImage(image, c.sectorSize);
  ASSERT_EQ(FormatVolume(dev->table(), FormatOptions{false, c.clusterBytes, 0}), FR_OK);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, dev->table(), MountOptions{c.longNames, nullptr}), FR_OK);

  // A fixed seed makes each case replay the same operations; pick returns a value in [0, n), so n
  // must be nonzero, which holds because dirs always has the root and anyFile is only reached once
  // a file exists.
  std::mt19937 rng(c.seed);
  auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
  std::map<std::string, ModelFile> files;
  // The root is the empty string: join adds no slash for it, anyDir can return it, and the rmdir
  // and final checks skip it.
  std::set<std::string> dirs = {""};
  // One counter serves files and folders, so every new name is unique and neither FA_CREATE_NEW
  // nor a rename target ever meets an existing entry.
  unsigned counter = 0;
  auto newName = [&](bool isDir) {
    ++counter;
    // With at most one name per step the counter stays at or below 400, so a short name such as
    // "F400.DAT" always fits 8.3.
    if (c.longNames) return std::string(isDir ? "Folder " : "File number ") + std::to_string(counter) + ".data";
    return std::string(isDir ? "D" : "F") + std::to_string(counter) + (isDir ? "" : ".DAT");
  };
  auto anyDir = [&] {
    auto it = dirs.begin();
    std::advance(it, pick(dirs.size()));
    return *it;
  };
  auto anyFile = [&] {
    auto it = files.begin();
    std::advance(it, pick(files.size()));
    return it;
  };
  auto join = [](const std::string& d, const std::string& n) { return d.empty() ? n : d + "/" + n; };

  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Ops 0 and 1 create; each of ops 2 to 9 takes a tenth of the steps, but an empty model forces
    // a create so the file operations always have a target.
    const std::size_t op = pick(10);
    if (op <= 1 || files.empty()) {  // create
      const std::string path = join(anyDir(), newName(false));
      // A third of new files are empty, the rest hold up to 19999 bytes; counter was already
      // advanced by newName on the line above, so each file gets its own pattern.
      const std::string data = Pattern(pick(3) == 0 ? 0 : pick(20000), counter);
      ASSERT_EQ(WriteWholeFile(&fs, path.c_str(), data, FA_WRITE | FA_CREATE_NEW), FR_OK);
      files[path] = ModelFile{data, std::string(data.size(), 1)};
    } else if (op == 2) {  // write somewhere, maybe past the end
      auto it = anyFile();
      ModelFile& m = it->second;
      FIL f;
      ASSERT_EQ(f_open(&fs, &f, it->first.c_str(), FA_READ | FA_WRITE), FR_OK);
      // at may lie up to 2999 bytes past the end, so some writes leave a gap whose bytes the
      // library fills but the model cannot predict.
      const std::uint32_t at = std::uint32_t(pick(m.data.size() + 3000));
      const std::string data = Pattern(1 + pick(9000), step);
      ASSERT_EQ(f_lseek(&f, at), FR_OK);
      std::uint32_t n = 0;
      ASSERT_EQ(f_write(&f, data.data(), std::uint32_t(data.size()), &n), FR_OK);
      ASSERT_EQ(n, data.size());
      ASSERT_EQ(f_close(&f), FR_OK);
      // The gap is padded with placeholder zeros and marked unknown.
      if (at > m.data.size()) {
        m.known.resize(at, 0);
        m.data.resize(at, 0);
      }
      // Grow to hold the new bytes; the padding is overwritten just below. Example: size 100, at
      // 150, 50 bytes gives unknown 100..149 and known 150..199.
      if (at + data.size() > m.data.size()) {
        m.data.resize(at + data.size());
        m.known.resize(at + data.size());
      }
      m.data.replace(at, data.size(), data);
      m.known.replace(at, data.size(), std::string(data.size(), 1));
    } else if (op == 3) {  // extend by seeking
      auto it = anyFile();
      FIL f;
      ASSERT_EQ(f_open(&fs, &f, it->first.c_str(), FA_WRITE), FR_OK);
      // Seeking past the end of a file opened for writing grows it, which the size check confirms;
      // the new bytes are marked unknown.
      const std::uint32_t to = std::uint32_t(it->second.data.size() + pick(12000));
      ASSERT_EQ(f_lseek(&f, to), FR_OK);
      ASSERT_EQ(f_size(&f), to);
      ASSERT_EQ(f_close(&f), FR_OK);
      it->second.data.resize(to, 0);
      it->second.known.resize(to, 0);
    } else if (op == 4) {  // truncate
      auto it = anyFile();
      FIL f;
      ASSERT_EQ(f_open(&fs, &f, it->first.c_str(), FA_WRITE), FR_OK);
      // to ranges over [0, size], so truncating to the current size also occurs.
      const std::uint32_t to = std::uint32_t(pick(it->second.data.size() + 1));
      ASSERT_EQ(f_lseek(&f, to), FR_OK);
      ASSERT_EQ(f_truncate(&f), FR_OK);
      ASSERT_EQ(f_close(&f), FR_OK);
      it->second.data.resize(to);
      it->second.known.resize(to);
    } else if (op == 5) {  // delete
      auto it = anyFile();
      ASSERT_EQ(f_unlink(&fs, it->first.c_str()), FR_OK);
      files.erase(it);
    } else if (op == 6) {  // mkdir
      const std::string path = join(anyDir(), newName(true));
      ASSERT_EQ(f_mkdir(&fs, path.c_str()), FR_OK);
      dirs.insert(path);
    } else if (op == 7) {  // rmdir: refused while not empty
      const std::string d = anyDir();
      // The root cannot be removed, so this step does nothing.
      if (d.empty()) continue;
      bool empty = true;
      // rfind(x, 0) == 0 tests for a prefix; the trailing slash keeps "D1" from matching "D12".
      for (const auto& [p, m] : files) empty &= p.rfind(d + "/", 0) != 0;
      for (const auto& other : dirs) empty &= other.rfind(d + "/", 0) != 0;
      ASSERT_EQ(f_unlink(&fs, d.c_str()), empty ? FR_OK : FR_DENIED);
      if (empty) dirs.erase(d);
    } else if (op == 8) {  // rename a file into any directory
      auto it = anyFile();
      const std::string to = join(anyDir(), newName(false));
      ASSERT_EQ(f_rename(&fs, it->first.c_str(), to.c_str()), FR_OK);
      // Copy the entry before erasing it, since erase invalidates it.
      files[to] = it->second;
      files.erase(it);
    } else {  // read one back
      auto it = anyFile();
      const std::string got = ReadWholeFile(&fs, it->first.c_str());
      // Sizes must match exactly, gaps included; only bytes marked known are compared.
      ASSERT_EQ(got.size(), it->second.data.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (it->second.known[i] && got[i] != it->second.data[i]) FAIL() << it->first << " differs at " << i;
      }
    }
  }
  ASSERT_EQ(f_umount(&fs), FR_OK);
  EXPECT_GT(files.size(), 20u);  // the run did build a tree worth checking
  EXPECT_GT(dirs.size(), 5u);
  std::cerr << files.size() << " files, " << dirs.size() << " dirs\n";

  // Without fsck.fat the image check is skipped and only the read-back below runs.
  if (HaveTool("fsck.fat")) {
    CommandResult fsck = CheckVolume(dir, image, 0);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  }
  // Mounting again after the unmount reads everything back from the image rather than from the
  // earlier mount's state.
  ASSERT_EQ(f_mount(&fs, dev->table(), MountOptions{c.longNames, nullptr}), FR_OK);
  for (const auto& [path, m] : files) {
    const std::string got = ReadWholeFile(&fs, path.c_str());
    ASSERT_EQ(got.size(), m.data.size()) << path;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (m.known[i] && got[i] != m.data[i]) FAIL() << path << " differs at " << i;
    }
  }
  for (const auto& d : dirs) {
    if (d.empty()) continue;
    FILINFO fi;
    ASSERT_EQ(f_stat(&fs, d.c_str(), &fi), FR_OK) << d;
    EXPECT_TRUE(fi.fattrib & AM_DIR);
  }
  ASSERT_EQ(f_umount(&fs), FR_OK);
}

// The four cases differ in image size, sector size, cluster size, name mode and seed.
INSTANTIATE_TEST_SUITE_P(
    Seeds, RandomOps,
    ::testing::Values(RandomCase{"Fat16_ShortNames", 24ull << 20, 512, 2048, false, 1},
                      RandomCase{"Fat12_4K_ShortNames", 12ull << 20, 4096, 4096, false, 2},
                      RandomCase{"Fat32_LongNames", 40ull << 20, 512, 512, true, 3},
                      RandomCase{"Fat16_LongNames", 24ull << 20, 512, 1024, true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::fatfs
