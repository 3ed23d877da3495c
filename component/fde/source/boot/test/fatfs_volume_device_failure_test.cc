// The FAT volume layer when its stream fails: one write refused (the stream works again
// afterwards), the stream dying at a write (a power cut: that write and every later one are
// lost), and a stream that refuses every write. A failed operation leaves the volume mounted
// and usable, and fsck.fat finds nothing worse than an interruption may leave.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/vfs/enumeration_guard.h"
#include "boot/vfs/fatfs_volume.h"
#include "platform/fatfs/test_support/fsck_judge.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot::vfs {
namespace {

using streams::test::FaultInjectingSectorStream;
using streams::test::MemorySectorStream;

constexpr std::uint64_t kSectors = 4096;  // 2 MiB of 512-byte sectors
constexpr std::uint64_t kPartitionStart = 63;
constexpr ulo::ResultCode kMediaError = ulo::result::kMediaError;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + i / 511);
  return bytes;
}

// Refuses every write, as a stream opened read-only below the volume's notice does.
class RefusingStream final : public streams::ISectorStream {
 public:
  explicit RefusingStream(std::shared_ptr<ISectorStream> parent) : parent_(std::move(parent)) {}
  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    return parent_->Read(first, count, buffer);
  }
  ulo::ResultCode Write(std::uint64_t, std::uint64_t, const void*) noexcept override {
    ++refused;
    return ulo::result::kAccessDenied;
  }
  std::uint64_t GetStreamSize() const noexcept override { return parent_->GetStreamSize(); }
  ulo::ResultCode SetStreamSize(std::uint64_t s) noexcept override { return parent_->SetStreamSize(s); }
  std::uint16_t GetSectorSize() const noexcept override { return parent_->GetSectorSize(); }
  std::uint8_t GetIoAlignment() const noexcept override { return parent_->GetIoAlignment(); }
  std::uint64_t refused = 0;

 private:
  std::shared_ptr<ISectorStream> parent_;
};

ulo::ResultCode WriteFile(IVolume& volume, const char16_t* path, std::uint64_t at,
                          const std::vector<std::uint8_t>& data) {
  std::shared_ptr<streams::IByteStream> file;
  if (const ulo::ResultCode rc = volume.OpenFile(path, kOpenReadWrite, file); ulo::Failed(rc)) return rc;
  return file->Write(at, static_cast<std::uint32_t>(data.size()), data.data());
}

ulo::ResultCode Resize(IVolume& volume, const char16_t* path, std::uint64_t size) {
  std::shared_ptr<streams::IByteStream> file;
  if (const ulo::ResultCode rc = volume.OpenFile(path, kOpenReadWrite, file); ulo::Failed(rc)) return rc;
  return file->SetSize(size);
}

ulo::ResultCode ReadFile(IVolume& volume, const char16_t* path, std::vector<std::uint8_t>& out) {
  std::shared_ptr<streams::IByteStream> file;
  if (const ulo::ResultCode rc = volume.OpenFileReadOnly(path, file); ulo::Failed(rc)) return rc;
  out.assign(file->GetSize(), 0);
  return out.empty() ? 0 : file->Read(0, static_cast<std::uint32_t>(out.size()), out.data());
}

// The prepared volume: files and folders that the sequences change or leave alone.
std::shared_ptr<MemorySectorStream> PreparedDisk() {
  auto disk = std::make_shared<MemorySectorStream>(kSectors);
  FatFsVolume volume;
  EXPECT_EQ(volume.Create(disk), 0);
  EXPECT_EQ(volume.CreateFileNode(u"KEEP.TXT", 0), 0);
  EXPECT_EQ(WriteFile(volume, u"KEEP.TXT", 0, Pattern(6000, 1)), 0);
  EXPECT_EQ(volume.CreateFileNode(u"OLD.BIN", 0), 0);
  EXPECT_EQ(WriteFile(volume, u"OLD.BIN", 0, Pattern(9000, 2)), 0);
  EXPECT_EQ(volume.CreateDirectoryNode(u"SUB\\DEEP"), 0);
  EXPECT_EQ(volume.CreateFileNode(u"SUB\\IN.TXT", 0), 0);
  EXPECT_EQ(WriteFile(volume, u"SUB\\IN.TXT", 0, Pattern(5000, 3)), 0);
  EXPECT_EQ(volume.CreateFileNode(u"SUB\\DEEP\\X.BIN", 300), 0);
  EXPECT_EQ(volume.Close(), 0);
  return disk;
}

using Step = std::function<ulo::ResultCode(IVolume&)>;
struct Sequence {
  const char* name;
  std::vector<Step> steps;
  std::map<std::u16string, std::vector<std::uint8_t>> untouched;
};

std::vector<Sequence> Sequences() {
  const auto keep = std::make_pair(std::u16string(u"KEEP.TXT"), Pattern(6000, 1));
  const auto old = std::make_pair(std::u16string(u"OLD.BIN"), Pattern(9000, 2));
  const auto inner = std::make_pair(std::u16string(u"SUB\\IN.TXT"), Pattern(5000, 3));
  return {
      {"create",
       {[](IVolume& v) { return v.CreateFileNode(u"NEW.TXT", 3000); },
        [](IVolume& v) { return WriteFile(v, u"NEW.TXT", 0, Pattern(5000, 4)); }},
       {keep, old, inner}},
      {"write", {[](IVolume& v) { return WriteFile(v, u"OLD.BIN", 4000, Pattern(9000, 5)); }}, {keep, inner}},
      {"extend", {[](IVolume& v) { return Resize(v, u"OLD.BIN", 30000); }}, {keep, inner}},
      {"truncate",
       {[](IVolume& v) { return Resize(v, u"OLD.BIN", 1500); },
        [](IVolume& v) { return Resize(v, u"SUB\\IN.TXT", 0); }},
       {keep}},
      {"mkdir", {[](IVolume& v) { return v.CreateDirectoryNode(u"A\\B\\C"); }}, {keep, old, inner}},
      {"delete", {[](IVolume& v) { return v.DeleteNode(u"SUB"); }}, {keep, old}},
  };
}

// What a step may answer once a write failed: the failure itself, or the plain consequence
// of an earlier step that did not happen.
bool Sensible(ulo::ResultCode rc) {
  return rc == 0 || rc == kMediaError || rc == ulo::result::kNotFound || rc == ulo::result::kFound;
}

// Every file below `path` reads to its end.
void ReadTree(IVolume& volume, const std::u16string& path) {
  EnumerationHandle handle = nullptr;
  ASSERT_EQ(volume.EnumerateDirectory(path.c_str(), handle), 0) << std::string(path.begin(), path.end());
  std::vector<std::pair<std::u16string, bool>> entries;
  {
    EnumerationGuard guard(volume, handle);
    ObjectInfo info;
    ulo::ResultCode rc;
    while ((rc = volume.NextObject(guard.handle(), info)) == 0) {
      const std::u16string name = info.name;
      if (name == u"." || name == u"..") continue;
      entries.emplace_back(path.empty() ? name : path + u"\\" + name, info.isDirectory);
    }
    ASSERT_EQ(rc, ulo::result::kNotFound);
  }
  for (const auto& [child, isDirectory] : entries) {
    if (isDirectory) {
      ReadTree(volume, child);
    } else {
      std::vector<std::uint8_t> data;
      EXPECT_EQ(ReadFile(volume, child.c_str(), data), 0) << std::string(child.begin(), child.end());
    }
  }
}

void ExpectUntouched(IVolume& volume, const Sequence& s) {
  for (const auto& [path, content] : s.untouched) {
    std::vector<std::uint8_t> data;
    EXPECT_EQ(ReadFile(volume, path.c_str(), data), 0);
    EXPECT_EQ(data, content) << std::string(path.begin(), path.end());
  }
}

TEST(FatFsVolumeDeviceFailure, EveryWriteFailedOrCutLeavesAUsableCleanVolume) {
  platform::fatfs::testing::ScopedTempDir dir;
  const bool haveFsck = platform::fatfs::testing::HaveTool("fsck.fat");
  for (const Sequence& s : Sequences()) {
    std::uint64_t writes = 0;
    {
      auto faulty = std::make_shared<FaultInjectingSectorStream>(PreparedDisk());
      FatFsVolume volume;
      ASSERT_EQ(volume.Open(faulty), 0);
      for (const Step& step : s.steps) ASSERT_EQ(step(volume), 0) << s.name;
      ASSERT_EQ(volume.Close(), 0);
      writes = faulty->write_count();
    }
    ASSERT_GT(writes, 0u) << s.name;
    for (const bool dies : {false, true}) {
      for (std::uint64_t k = 0; k < writes; ++k) {
        SCOPED_TRACE(std::string(s.name) + (dies ? " dies at write " : " fails write ") + std::to_string(k));
        auto disk = PreparedDisk();
        auto faulty = std::make_shared<FaultInjectingSectorStream>(disk);
        {
          FatFsVolume volume;
          ASSERT_EQ(volume.Open(faulty), 0);
          if (dies) {
            faulty->PowerCutAfterWrites(k);
          } else {
            faulty->FailWrite(k);
          }
          // After a power cut nothing the volume answers matters any more: only the disk does.
          for (const Step& step : s.steps) {
            const ulo::ResultCode rc = step(volume);
            if (!dies) {
              EXPECT_TRUE(Sensible(rc)) << rc;
            }
          }
          if (!dies) {
            ExpectUntouched(volume, s);
            ReadTree(volume, u"");
            EXPECT_EQ(volume.CreateFileNode(u"PROBE.BIN", 0), 0);
            const std::vector<std::uint8_t> probe = Pattern(7000, 9);
            EXPECT_EQ(WriteFile(volume, u"PROBE.BIN", 0, probe), 0);
            std::vector<std::uint8_t> back;
            EXPECT_EQ(ReadFile(volume, u"PROBE.BIN", back), 0);
            EXPECT_EQ(back, probe);
            EXPECT_EQ(volume.DeleteNode(u"PROBE.BIN"), 0);
            EXPECT_EQ(volume.Close(), 0);
          }
          // A dying stream's volume is dropped as it stands: its later writes are lost.
        }
        {
          FatFsVolume volume;
          ASSERT_EQ(volume.Open(disk), 0);
          ExpectUntouched(volume, s);
          ReadTree(volume, u"");
          EXPECT_EQ(volume.Close(), 0);
        }
        if (haveFsck) {
          const auto verdict = platform::fatfs::testing::JudgeImage(dir, disk->bytes(), kPartitionStart * 512,
                                                                     /*allowLongChains=*/dies);
          ASSERT_TRUE(verdict.ran) << verdict.output;
          EXPECT_TRUE(verdict.benign) << verdict.output;
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(FatFsVolumeDeviceFailure, RefusedWritesShowNoPhantomChangesAndCloseWritesNothing) {
  auto disk = PreparedDisk();
  auto refusing = std::make_shared<RefusingStream>(disk);
  FatFsVolume volume;
  ASSERT_EQ(volume.Open(refusing), 0);

  EXPECT_EQ(volume.CreateFileNode(u"NEW.TXT", 100), kMediaError);
  bool valid = true;
  ASSERT_EQ(volume.IsValidPath(u"NEW.TXT", valid), 0);
  EXPECT_FALSE(valid);
  // The same refusal again, not "found" for an entry that only lived in memory.
  EXPECT_EQ(volume.CreateFileNode(u"NEW.TXT", 100), kMediaError);
  EXPECT_EQ(volume.CreateDirectoryNode(u"NEWDIR"), kMediaError);
  EXPECT_EQ(WriteFile(volume, u"OLD.BIN", 100, Pattern(300, 7)), kMediaError);

  std::vector<std::uint8_t> data;
  EXPECT_EQ(ReadFile(volume, u"KEEP.TXT", data), 0);
  EXPECT_EQ(data, Pattern(6000, 1));
  EXPECT_EQ(ReadFile(volume, u"OLD.BIN", data), 0);
  EXPECT_EQ(data, Pattern(9000, 2));
  ReadTree(volume, u"");
  const std::uint64_t refusedBeforeClose = refusing->refused;
  EXPECT_EQ(volume.Close(), 0);
  EXPECT_EQ(refusing->refused, refusedBeforeClose);
}

}  // namespace
}  // namespace fde::boot::vfs
