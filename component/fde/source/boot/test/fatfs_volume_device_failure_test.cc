// The FAT volume layer when its stream fails: one write refused (the stream works again
// afterwards), the stream dying at a write (a power cut: that write and every later one are
// lost), and a stream that refuses every write. A failed operation leaves the volume mounted
// and usable, and fsck.fat finds nothing worse than an interruption may leave. Every call
// that answered done is on the disk once the volume is closed, whichever later write failed,
// and a call that failed left its object whole or not at all (judged by fsck.fat and mcopy).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "boot/vfs/enumeration_guard.h"
#include "boot/vfs/fatfs_file_stream.h"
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

// ---- What a call reported done stays done ---------------------------------------------------

// A file as the tree knows it: its size, and the bytes known from its start (a file made
// with a size, or grown by one, holds whatever its clusters held beyond them).
struct FileState {
  std::size_t size = 0;
  std::vector<std::uint8_t> known;
  auto operator<=>(const FileState&) const = default;
};
FileState Known(std::vector<std::uint8_t> bytes) { return {bytes.size(), std::move(bytes)}; }

// A volume's tree: "A/B/F.BIN" -> the file; a folder maps to nothing.
using Tree = std::map<std::string, std::optional<FileState>>;

// The tree as an independent reader (mcopy) sees it, every byte known.
Tree ReadTreeWithMtools(const platform::fatfs::testing::ScopedTempDir& dir, const std::string& image) {
  namespace fs = std::filesystem;
  const std::string out = dir.File("tree");
  fs::remove_all(out);
  fs::create_directory(out);
  const auto copied =
      platform::fatfs::testing::RunCommand("mcopy -s -n -i " + image + " '::/*' " + out + "/");
  EXPECT_EQ(copied.exitCode, 0) << copied.output;
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    const std::string path = fs::relative(item.path(), out).generic_string();
    if (item.is_directory()) {
      tree[path] = std::nullopt;
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      tree[path] = Known(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
  }
  return tree;
}

std::string Describe(const Tree& tree) {
  std::string text;
  for (const auto& [path, content] : tree) {
    text += "  " + path + (content ? " " + std::to_string(content->size) + " bytes" : "/") + "\n";
  }
  return text;
}

// Writes through a stream and closes it: a file's size reaches its entry only at the close,
// so the write is done when both answered 0.
ulo::ResultCode WriteAndClose(IVolume& volume, const char16_t* path, std::uint64_t at,
                              const std::vector<std::uint8_t>& data) {
  std::shared_ptr<streams::IByteStream> file;
  if (const ulo::ResultCode rc = volume.OpenFile(path, kOpenReadWrite, file); ulo::Failed(rc)) return rc;
  const ulo::ResultCode written = file->Write(at, static_cast<std::uint32_t>(data.size()), data.data());
  const ulo::ResultCode closed = std::static_pointer_cast<FatFsFileStream>(file)->Close();
  return ulo::Failed(written) ? written : closed;
}

ulo::ResultCode ResizeAndClose(IVolume& volume, const char16_t* path, std::uint64_t size) {
  std::shared_ptr<streams::IByteStream> file;
  if (const ulo::ResultCode rc = volume.OpenFile(path, kOpenReadWrite, file); ulo::Failed(rc)) return rc;
  const ulo::ResultCode resized = file->SetSize(size);
  const ulo::ResultCode closed = std::static_pointer_cast<FatFsFileStream>(file)->Close();
  return ulo::Failed(resized) ? resized : closed;
}

// One call of a sequence and what it does to the tree when it is done; a call that fails
// leaves the tree as it was or as `done` makes it, or as one of `partly` (whole objects
// made on the way, as the folders of a path made before its last one).
struct TreeStep {
  std::string name;
  std::function<ulo::ResultCode(IVolume&)> run;
  std::function<void(Tree&)> done;
  std::vector<std::function<void(Tree&)>> partly = {};
};

struct TreeSequence {
  const char* name;
  std::function<void(IVolume&)> prepare;  // on a fresh volume, before the faults
  Tree prepared;
  std::vector<TreeStep> steps;
};

std::function<void(Tree&)> AddFolder(const std::string& path) {
  return [path](Tree& t) { t[path] = std::nullopt; };
}
std::function<void(Tree&)> PutFile(const std::string& path, FileState file) {
  return [path, file](Tree& t) { t[path] = file; };
}
// Cuts or grows a file (in a tree without it nothing changes): bytes past its old end are
// not known.
std::function<void(Tree&)> ResizeFile(const std::string& path, std::size_t size) {
  return [path, size](Tree& t) {
    const auto found = t.find(path);
    if (found == t.end() || !found->second) return;
    FileState& file = *found->second;
    if (file.known.size() > size) file.known.resize(size);
    file.size = size;
  };
}
std::function<void(Tree&)> RemoveTree(const std::string& path) {
  return [path](Tree& t) {
    std::erase_if(t, [&](const auto& item) { return item.first == path || item.first.starts_with(path + "/"); });
  };
}
std::vector<std::uint8_t> Prefix(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

std::vector<TreeSequence> TreeSequences() {
  const std::vector<std::uint8_t> f = Pattern(20000, 11);
  const std::vector<std::uint8_t> in = Pattern(3000, 12);
  return {
      {"folders and files beside an older folder",
       [in](IVolume& v) {
         EXPECT_EQ(v.CreateDirectoryNode(u"OLD"), 0);
         EXPECT_EQ(v.CreateFileNode(u"OLD\\IN.TXT", 0), 0);
         EXPECT_EQ(WriteFile(v, u"OLD\\IN.TXT", 0, in), 0);
       },
       {{"OLD", std::nullopt}, {"OLD/IN.TXT", Known(in)}},
       {
           {"create A\\B", [](IVolume& v) { return v.CreateDirectoryNode(u"A\\B"); },
            [](Tree& t) {
              AddFolder("A")(t);
              AddFolder("A/B")(t);
            },
            {AddFolder("A")}},
           {"create A\\B\\F.BIN", [](IVolume& v) { return v.CreateFileNode(u"A\\B\\F.BIN", 0); },
            PutFile("A/B/F.BIN", Known({}))},
           {"write F.BIN", [f](IVolume& v) { return WriteAndClose(v, u"A\\B\\F.BIN", 0, f); },
            PutFile("A/B/F.BIN", Known(f))},
           {"cut F.BIN", [](IVolume& v) { return ResizeAndClose(v, u"A\\B\\F.BIN", 12000); },
            ResizeFile("A/B/F.BIN", 12000)},
           {"create G.TXT", [](IVolume& v) { return v.CreateFileNode(u"G.TXT", 5000); }, PutFile("G.TXT", {5000, {}})},
           {"delete OLD", [](IVolume& v) { return v.DeleteNode(u"OLD"); }, RemoveTree("OLD"),
            {RemoveTree("OLD/IN.TXT")}},
           {"create C", [](IVolume& v) { return v.CreateDirectoryNode(u"C"); }, AddFolder("C")},
       }},
      {"files and folders in one sector of a folder",
       [in](IVolume& v) {
         EXPECT_EQ(v.CreateDirectoryNode(u"SUB"), 0);
         EXPECT_EQ(v.CreateFileNode(u"SUB\\GONE.TXT", 0), 0);
         EXPECT_EQ(WriteFile(v, u"SUB\\GONE.TXT", 0, in), 0);
       },
       {{"SUB", std::nullopt}, {"SUB/GONE.TXT", Known(in)}},
       {
           {"create SUB\\P.BIN", [](IVolume& v) { return v.CreateFileNode(u"SUB\\P.BIN", 7000); },
            PutFile("SUB/P.BIN", {7000, {}})},
           {"create SUB\\D", [](IVolume& v) { return v.CreateDirectoryNode(u"SUB\\D"); }, AddFolder("SUB/D")},
           {"create SUB\\Q.TXT", [](IVolume& v) { return v.CreateFileNode(u"SUB\\Q.TXT", 0); },
            PutFile("SUB/Q.TXT", Known({}))},
           {"write SUB\\Q.TXT", [f](IVolume& v) { return WriteAndClose(v, u"SUB\\Q.TXT", 0, Prefix(f, 9000)); },
            PutFile("SUB/Q.TXT", Known(Prefix(f, 9000)))},
           {"delete SUB\\GONE.TXT", [](IVolume& v) { return v.DeleteNode(u"SUB\\GONE.TXT"); },
            RemoveTree("SUB/GONE.TXT")},
           {"create SUB\\R.TXT", [](IVolume& v) { return v.CreateFileNode(u"SUB\\R.TXT", 100); },
            PutFile("SUB/R.TXT", {100, {}})},
       }},
  };
}

bool SameTree(const Tree& disk, const Tree& expected) {
  if (disk.size() != expected.size()) return false;
  for (const auto& [path, file] : expected) {
    const auto found = disk.find(path);
    if (found == disk.end() || found->second.has_value() != file.has_value()) return false;
    if (file && (found->second->size != file->size ||
                 !std::equal(file->known.begin(), file->known.end(), found->second->known.begin()))) {
      return false;
    }
  }
  return true;
}

TEST(FatFsVolumeDeviceFailure, EveryCallThatAnsweredDoneIsOnTheDiskAfterAnyOneFailedWrite) {
  platform::fatfs::testing::ScopedTempDir dir;
  if (!platform::fatfs::testing::HaveTool("fsck.fat") || !platform::fatfs::testing::HaveTool("mcopy")) {
    GTEST_SKIP() << "dosfstools/mtools missing";
  }
  std::map<std::size_t, Tree> judgedImages;  // by a hash of the image
  for (const std::uint16_t sectorSize : {std::uint16_t{512}, std::uint16_t{4096}}) {
    for (const TreeSequence& s : TreeSequences()) {
      const auto prepare = [&] {
        // 2 MiB either way: the image is written out and judged once per failed write.
        auto disk = std::make_shared<MemorySectorStream>(kSectors * 512 / sectorSize, sectorSize);
        FatFsVolume volume;
        EXPECT_EQ(volume.Create(disk), 0);
        s.prepare(volume);
        EXPECT_EQ(volume.Close(), 0);
        return disk;
      };
      std::uint64_t writes = 0;
      {
        auto faulty = std::make_shared<FaultInjectingSectorStream>(prepare());
        FatFsVolume volume;
        ASSERT_EQ(volume.Open(faulty), 0);
        for (const TreeStep& step : s.steps) ASSERT_EQ(step.run(volume), 0) << s.name << ": " << step.name;
        ASSERT_EQ(volume.Close(), 0);
        writes = faulty->write_count();
      }
      for (std::uint64_t k = 0; k < writes; ++k) {
        SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(sectorSize) + "-byte sectors, write " +
                     std::to_string(k) + " fails");
        auto disk = prepare();
        auto faulty = std::make_shared<FaultInjectingSectorStream>(disk);
        // Every tree the disk may hold: a failed call may have done all or nothing.
        std::set<Tree> expected{s.prepared};
        std::string answers;
        {
          FatFsVolume volume;
          ASSERT_EQ(volume.Open(faulty), 0);
          faulty->FailWrite(k);
          for (const TreeStep& step : s.steps) {
            const ulo::ResultCode rc = step.run(volume);
            EXPECT_TRUE(Sensible(rc)) << step.name << ": " << rc;
            answers += "  " + step.name + (rc == 0 ? ": done\n" : ": failed\n");
            std::set<Tree> next;
            for (const Tree& before : expected) {
              Tree after = before;
              step.done(after);
              next.insert(after);
              if (rc == 0) continue;
              next.insert(before);
              for (const auto& partly : step.partly) {
                Tree made = before;
                partly(made);
                next.insert(made);
              }
            }
            expected = std::move(next);
          }
          EXPECT_EQ(volume.Close(), 0);
        }
        // Many failed writes leave the same image behind: each is judged once.
        const std::vector<std::uint8_t>& image = disk->bytes();
        const std::size_t key = std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
        auto judged = judgedImages.find(key);
        if (judged == judgedImages.end()) {
          const auto verdict = platform::fatfs::testing::JudgeImage(dir, image, kPartitionStart * sectorSize,
                                                                     /*allowLongChains=*/false);
          ASSERT_TRUE(verdict.ran) << verdict.output;
          EXPECT_TRUE(verdict.benign) << verdict.output;
          judged = judgedImages.emplace(key, ReadTreeWithMtools(dir, dir.File("judged.img"))).first;
        }
        const Tree& found = judged->second;
        const bool matches = std::any_of(expected.begin(), expected.end(),
                                         [&](const Tree& t) { return SameTree(found, t); });
        EXPECT_TRUE(matches) << "the calls answered:\n" << answers << "the disk holds:\n" << Describe(found);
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
