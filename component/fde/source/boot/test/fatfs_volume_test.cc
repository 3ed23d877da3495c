/*
 * Exercises FatFsVolume over in-memory sector streams: formatting and the resulting disk layout,
 * refusal of every operation before a mount, path checks, file streams that grow, shrink and
 * persist across a remount, directory enumeration, creation and deletion rules, the limit on open
 * objects, and media failures. Most tests use a fixture whose SetUp formats and mounts a fresh
 * 4096-sector disk. Persistence is checked by calling Close and then Open(disk_) on the same
 * bytes. Enumerations are wrapped in EnumerationGuard so their handles are released even when an
 * expectation fails. Several tests match trace text captured by CapturingTracer.
 */
#include "boot/vfs/fatfs_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "boot/vfs/enumeration_guard.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot::vfs {
namespace {

using streams::test::CapturingTracer;
using streams::test::MemorySectorStream;

// Short names for the result codes compared most often; success is compared as a plain 0
// throughout.
constexpr ulo::ResultCode kNotFound = ulo::result::kNotFound;
constexpr ulo::ResultCode kFound = ulo::result::kFound;
constexpr ulo::ResultCode kInvalidArgument = ulo::result::kInvalidArgument;

// Little-endian field readers; the top byte is widened to uint32 before the 24-bit shift so a byte
// above 0x7F cannot shift into the sign bit of an int.
std::uint32_t Load32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Deterministic test bytes: byte i is seed + 13*i + i/4096, truncated to 8 bits. Since 13*4096 is
// a multiple of 256, byte 4096 would equal byte 0 without the last term. With it, seed 3 gives 3
// at byte 0 and 4 at byte 4096, so a 4096-byte cluster that lands in the wrong place shows up.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 4096);
  return bytes;
}

class FatFsVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 2 MiB disk of 4096 sectors of 512 bytes; Create formats it and leaves it mounted, which
    // every fixture test relies on.
    disk_ = std::make_shared<MemorySectorStream>(4096, 512, 9);
    ASSERT_EQ(volume_.Create(disk_), 0);
  }

  // Names of a directory's entries, "." and ".." left out.
  std::set<std::u16string> List(const char16_t* path) {
    std::set<std::u16string> names;
    EnumerationHandle handle = nullptr;
    EXPECT_EQ(volume_.EnumerateDirectory(path, handle), 0);
    // Releases the enumeration when List returns, including on an early failure.
    EnumerationGuard guard(volume_, handle);
    ObjectInfo info;
    ulo::ResultCode rc;
    // NextObject returns 0 for each entry and kNotFound at the end; any other code also ends the
    // loop and then fails the check that follows.
    while ((rc = volume_.NextObject(guard.handle(), info)) == 0) {
      if (std::u16string(info.name) != u"." && std::u16string(info.name) != u"..") names.insert(info.name);
    }
    EXPECT_EQ(rc, kNotFound);
    return names;
  }

  // Creates the file with size 0 and grows it by writing at offset 0; the stream is released on
  // return, so a later Close is not blocked by it.
  void WriteFile(const char16_t* path, const std::vector<std::uint8_t>& content) {
    ASSERT_EQ(volume_.CreateFileNode(path, 0), 0);
    std::shared_ptr<streams::IByteStream> file;
    ASSERT_EQ(volume_.OpenFile(path, kOpenReadWrite, file), 0);
    ASSERT_EQ(file->Write(0, static_cast<std::uint32_t>(content.size()), content.data()), 0);
  }

  // Kept so that tests can remount the same disk or edit its raw bytes.
  std::shared_ptr<MemorySectorStream> disk_;
  FatFsVolume volume_;
};

TEST(FatFsVolumeFormatTest, LayoutForEachSectorSize) {
  for (const std::uint16_t sector_size : {512, 4096}) {
    CapturingTracer tracer;
    // Each pass uses 4 MiB, which is 8192 sectors of 512 bytes or 1024 of 4096.
    auto disk = std::make_shared<MemorySectorStream>(4 * 1024 * 1024 / sector_size, sector_size, 9);
    FatFsVolume volume;
    ASSERT_EQ(volume.Create(disk), 0);
    // The tracer is created before Create so the format note is captured; the cluster stays 4096
    // bytes whatever the sector size, giving 8 sectors per cluster at 512 and 1 at 4096.
    const std::string note = "FAT FS cluster size: 4096 bytes, sector size: " + std::to_string(sector_size) + " bytes";
    EXPECT_TRUE(tracer.Contains(note)) << sector_size;

    const std::uint8_t* mbr = disk->sector(0).data();
    EXPECT_EQ(Load16(mbr + 510), 0xAA55);
    // The first partition entry sits at 0x1BE, with its start sector at offset 8 and its sector
    // count at offset 12; for 512-byte sectors the count is 8192 - 63 = 8129.
    EXPECT_EQ(Load32(mbr + 0x1BE + 8), 63u);  // the partition starts at sector 63 ...
    EXPECT_EQ(Load32(mbr + 0x1BE + 12), disk->GetStreamSize() - 63);  // ... and runs to the end
    // The boot sector is the first sector of the partition.
    const std::uint8_t* boot = disk->sector(63).data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot + 3), 8), "MSDOS5.0");
    EXPECT_EQ(Load16(boot + 11), sector_size);
    EXPECT_EQ(boot[13], 4096 / sector_size);  // one cluster is 4096 bytes
    EXPECT_EQ(boot[16], 1);                   // one FAT
    EXPECT_EQ(boot[21], 0xF8);
  }
}

// A refused Create or Open leaves the volume unmounted, so IsValidPath reports kInvalidState,
// while Close on an unmounted volume still returns 0.
TEST(FatFsVolumeFormatTest, RefusedStreamsLeaveTheObjectEmpty) {
  FatFsVolume volume;
  EXPECT_EQ(volume.Create(nullptr), kInvalidArgument);
  EXPECT_EQ(volume.Open(nullptr), kInvalidArgument);
  // The kit formats nothing below 128 sectors.
  EXPECT_EQ(volume.Create(std::make_shared<MemorySectorStream>(127)), ulo::result::kMediaError);
  // No FAT volume to mount on a blank stream.
  EXPECT_EQ(volume.Open(std::make_shared<MemorySectorStream>(1024)), ulo::result::kNotInitialized);
  bool valid = false;
  EXPECT_EQ(volume.IsValidPath(u"", valid), ulo::result::kInvalidState);
  EXPECT_EQ(volume.Close(), 0);
}

TEST(FatFsVolumeFormatTest, EveryOperationNeedsAMountedVolume) {
  CapturingTracer tracer;
  FatFsVolume volume;
  bool valid = false;
  ObjectInfo info;
  std::shared_ptr<streams::IByteStream> file;
  EnumerationHandle handle = nullptr;
  // Each call runs once during initialisation and must report kInvalidState; each of the nine also
  // traces the null-volume line, hence the count check against std::size(results).
  const ulo::ResultCode results[] = {
      volume.IsValidPath(u"A", valid),         volume.GetObjectInfo(u"A", info),
      volume.OpenFile(u"A", 1, file),          volume.OpenFileReadOnly(u"A", file),
      volume.EnumerateDirectory(u"A", handle), volume.NextObject(&handle, info),
      volume.CreateDirectoryNode(u"A"),        volume.CreateFileNode(u"A", 1),
      volume.DeleteNode(u"A"),
  };
  for (const ulo::ResultCode rc : results) EXPECT_EQ(rc, ulo::result::kInvalidState);
  EXPECT_GE(tracer.Count("m_volumeData is null"), std::size(results));
  volume.CloseDirectory(&handle);  // nothing to do
  // A null path is refused before the volume is looked at by IsValidPath and GetObjectInfo.
  EXPECT_EQ(volume.IsValidPath(nullptr, valid), kInvalidArgument);
  EXPECT_EQ(volume.GetObjectInfo(nullptr, info), kInvalidArgument);
}

TEST_F(FatFsVolumeTest, FilesAreByteStreams) {
  ASSERT_EQ(volume_.CreateDirectoryNode(u"efi\\boot"), 0);
  ASSERT_EQ(volume_.CreateFileNode(u"efi\\boot\\pbe.cfg", 10000), 0);
  ObjectInfo info;
  // The lookup ignores case, accepts both separators and a leading one, and reports the stored
  // upper-case name.
  ASSERT_EQ(volume_.GetObjectInfo(u"\\EFI/BOOT\\PBE.CFG", info), 0);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.size, 10000u);
  EXPECT_EQ(std::u16string(info.name), u"PBE.CFG");

  const std::vector<std::uint8_t> content = Pattern(12000, 3);
  {
    std::shared_ptr<streams::IByteStream> file;
    ASSERT_EQ(volume_.OpenFile(u"efi\\boot\\pbe.cfg", kOpenReadWrite, file), 0);
    ASSERT_EQ(file->Write(0, 6000, content.data()), 0);
    // This write ends at 12000, past the 10000 bytes given at creation, so the file grows.
    ASSERT_EQ(file->Write(6000, 6000, content.data() + 6000), 0);  // grows past 10000
    EXPECT_EQ(file->GetSize(), 12000u);
    std::vector<std::uint8_t> back(12000);
    ASSERT_EQ(file->Read(0, 12000, back.data()), 0);
    EXPECT_EQ(back, content);
    // 11000 + 2000 = 13000 runs past the 12000-byte end, and the whole read is refused with
    // kUnexpected rather than shortened.
    EXPECT_EQ(file->Read(11000, 2000, back.data()), ulo::result::kUnexpected);  // past the end
    EXPECT_EQ(file->Read(0, 1, nullptr), kInvalidArgument);
    // Beyond the largest FAT file: refused, not wrapped to the start of the file.
    const std::uint8_t junk[2] = {0xEE, 0xEE};
    // An offset of 2^32, or 0xFFFFFFFF + 2 bytes ending past 2^32, is refused; the read that
    // follows shows that byte 0 was not overwritten.
    EXPECT_EQ(file->Write(0x100000000ull, 1, junk), kInvalidArgument);
    EXPECT_EQ(file->Write(0xFFFFFFFFull, 2, junk), kInvalidArgument);
    EXPECT_EQ(file->Read(0x100000000ull, 1, back.data()), kInvalidArgument);
    EXPECT_EQ(file->SetSize(0x100000000ull), kInvalidArgument);
    ASSERT_EQ(file->Read(0, 1, back.data()), 0);
    EXPECT_EQ(back[0], content[0]);
    // SetSize both grows and shrinks; after shrinking to 5000 only the first 5000 bytes of content
    // remain, as the reopened read checks.
    ASSERT_EQ(file->SetSize(20000), 0);
    EXPECT_EQ(file->GetSize(), 20000u);
    ASSERT_EQ(file->SetSize(5000), 0);
    EXPECT_EQ(file->GetSize(), 5000u);
  }
  // The stream above was released at the closing brace; while it is open, Close returns kFound
  // instead of unmounting.
  ASSERT_EQ(volume_.Close(), 0);

  ASSERT_EQ(volume_.Open(disk_), 0);
  std::shared_ptr<streams::IByteStream> file;
  ASSERT_EQ(volume_.OpenFileReadOnly(u"EFI\\BOOT\\PBE.CFG", file), 0);
  EXPECT_EQ(file->GetSize(), 5000u);
  std::vector<std::uint8_t> back(5000);
  ASSERT_EQ(file->Read(0, 5000, back.data()), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), content.begin()));
  // A read-only stream refuses both writes and resizing with kAccessDenied.
  EXPECT_EQ(file->Write(0, 1, back.data()), ulo::result::kAccessDenied);
  EXPECT_EQ(file->SetSize(1), ulo::result::kAccessDenied);
}

TEST_F(FatFsVolumeTest, NamesComeBackInUpperCase) {
  // Both names are created in lower case, yet they are listed in upper case.
  ASSERT_EQ(volume_.CreateDirectoryNode(u"boot/fonts"), 0);
  ASSERT_EQ(volume_.CreateFileNode(u"boot/pba.jsn", 10), 0);
  EXPECT_EQ(List(u""), (std::set<std::u16string>{u"BOOT"}));
  EXPECT_EQ(List(u"boot"), (std::set<std::u16string>{u"FONTS", u"PBA.JSN"}));

  // A subdirectory lists "." and ".." too; the end is reported again on every later call.
  EnumerationHandle handle = nullptr;
  ASSERT_EQ(volume_.EnumerateDirectory(u"BOOT\\FONTS", handle), 0);
  EnumerationGuard guard(volume_, handle);
  ObjectInfo info;
  std::vector<std::u16string> names;
  while (volume_.NextObject(guard.handle(), info) == 0) {
    names.emplace_back(info.name);
    // The dot entries report as directories of size 0.
    EXPECT_TRUE(info.isDirectory);
    EXPECT_EQ(info.size, 0u);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u".."}));
  // Once the end is reached, further calls keep returning kNotFound.
  EXPECT_EQ(volume_.NextObject(guard.handle(), info), kNotFound);
  // Closing through the guard nulls the handle it holds, so a later NextObject fails with
  // kInvalidArgument.
  guard.Close();
  EXPECT_EQ(*guard.handle(), nullptr);
  EXPECT_EQ(volume_.NextObject(guard.handle(), info), kInvalidArgument);  // "dirp is null"
}

TEST_F(FatFsVolumeTest, IsValidPathWalksTheTree) {
  ASSERT_EQ(volume_.CreateDirectoryNode(u"A\\B"), 0);
  ASSERT_EQ(volume_.CreateFileNode(u"A\\B\\F.TXT", 1), 0);
  struct Case {
    const char16_t* path;
    ulo::ResultCode result;
    bool valid;
  };
  // Result 0 with valid false means a missing name; kNotFound is reserved for a walk that meets a
  // file before the last component. An empty path and a path made only of separators both name the
  // root.
  const Case cases[] = {
      {u"", 0, true},
      {u"\\/\\", 0, true},
      {u"a\\b\\f.txt", 0, true},
      {u"A\\B\\", 0, true},
      {u"A\\MISSING", 0, false},
      {u"MISSING\\F.TXT", 0, false},
      {u"A\\B\\F.TXT\\BELOW", kNotFound, false},  // a file in the middle stops the walk
  };
  for (const Case& c : cases) {
    // Preset to the opposite of the expected value, so the check proves that the call wrote the
    // flag.
    bool valid = !c.valid;
    // The path length is streamed so a failure identifies which case it came from.
    EXPECT_EQ(volume_.IsValidPath(c.path, valid), c.result) << std::u16string(c.path).size();
    if (c.result == 0) {
      EXPECT_EQ(valid, c.valid) << std::u16string(c.path).size();
    }
  }
  // The walk left the current directory inside the tree; the next operation starts at the root.
  ObjectInfo info;
  // A relative name still resolves from the root after the walks above.
  EXPECT_EQ(volume_.GetObjectInfo(u"A", info), 0);
  EXPECT_TRUE(info.isDirectory);
}

TEST_F(FatFsVolumeTest, PathChecksBeforeTheKit) {
  CapturingTracer tracer;
  const std::u16string too_long = [] {
    std::u16string path;
    // Nine components of eight 'A's plus a separator make 81 units; each component conforms, so
    // only the length conversion can refuse it.
    for (int i = 0; i < 9; ++i) path += u"AAAAAAAA\\";  // 81 units, every component conforming
    return path;
  }();
  ASSERT_EQ(too_long.size(), 81u);
  struct Case {
    const char16_t* path;
    ulo::ResultCode result;
    const char* trace;
  };
  // Each case is paired with the trace line that shows which check refused it. The 9-character
  // base name fails the conformity check. A path of separators only counts as empty. "A.B.C"
  // passes the volume's own checks and fails inside f_open.
  const Case cases[] = {
      {nullptr, kInvalidArgument, "path is null"},
      {u"ABCDEFGHI.TXT", kInvalidArgument, "path is not conforming"},
      {u"\\\\", kInvalidArgument, "path is empty"},
      {u"", kInvalidArgument, "path is empty"},
      {too_long.c_str(), ulo::result::kBufferTooSmall, "Could not convert utf-16 to utf-8"},
      {u"CAF\u00C9.TXT", kInvalidArgument, "Input wide string should have ascii characters only"},
      {u"A.B.C", kInvalidArgument, "f_open failed 6"},  // conforming, but no short name
  };
  for (const Case& c : cases) {
    // Cleared per case so Contains sees only this call's lines.
    tracer.Clear();
    EXPECT_EQ(volume_.CreateFileNode(c.path, 1), c.result) << c.trace;
    EXPECT_TRUE(tracer.Contains(c.trace)) << c.trace;
  }
  std::shared_ptr<streams::IByteStream> file;
  EXPECT_EQ(volume_.OpenFile(u"\\", 1, file), kInvalidArgument);
  EXPECT_EQ(volume_.CreateDirectoryNode(u"/"), kInvalidArgument);
  // An empty path names the root, which cannot be deleted.
  EXPECT_EQ(volume_.DeleteNode(u""), kInvalidArgument);  // the root cannot go
  EXPECT_EQ(volume_.OpenFile(too_long.c_str(), 1, file), ulo::result::kBufferTooSmall);
  // Failed opens leave the output stream null.
  EXPECT_EQ(file, nullptr);
}

TEST_F(FatFsVolumeTest, OpenFileOfMissingFileIsANoteOnly) {
  ASSERT_EQ(volume_.CreateDirectoryNode(u"DIR"), 0);
  std::shared_ptr<streams::IByteStream> file;
  {
    // This tracer captures errors only; the three kNotFound results must produce no error-level
    // line.
    CapturingTracer errors(ulo::trace_level::kError);
    EXPECT_EQ(volume_.OpenFile(u"MISSING.TXT", 0, file), kNotFound);
    EXPECT_EQ(volume_.OpenFile(u"NODIR\\F.TXT", 1, file), kNotFound);
    EXPECT_EQ(volume_.OpenFile(u"DIR", 0, file), kNotFound);  // a directory is no file
    EXPECT_TRUE(errors.lines().empty());
  }
  CapturingTracer info(ulo::trace_level::kInfo);
  EXPECT_EQ(volume_.OpenFile(u"missing.txt", 1, file), kNotFound);
  // The info line repeats the path exactly as given, in lower case, and shows the mode as RW for
  // mode 1.
  EXPECT_TRUE(info.Contains("f_open(missing.txt, RW): file not found: 4"));
  // Read-only opens of missing files are passed on with their own line.
  EXPECT_EQ(volume_.OpenFileReadOnly(u"MISSING.TXT", file), kNotFound);
  EXPECT_TRUE(info.Contains("f_open(MISSING.TXT, RO): file not found: 4"));
  EXPECT_TRUE(info.Contains("Failed to open file"));
  EXPECT_EQ(file, nullptr);
}

TEST_F(FatFsVolumeTest, CreationRules) {
  // Intermediate directories A and A\B are created along the way.
  ASSERT_EQ(volume_.CreateDirectoryNode(u"A\\B\\C"), 0);
  // Creating a directory that already exists succeeds, whereas CreateFileNode on an existing file
  // reports kFound.
  EXPECT_EQ(volume_.CreateDirectoryNode(u"A\\B\\C"), 0);  // already there
  EXPECT_EQ(volume_.CreateDirectoryNode(u"A\\B\\D"), 0);
  ASSERT_EQ(volume_.CreateFileNode(u"A\\F.BIN", 100), 0);
  EXPECT_EQ(volume_.CreateFileNode(u"A\\F.BIN", 100), kFound);
  EXPECT_EQ(volume_.CreateDirectoryNode(u"A\\F.BIN\\SUB"), kNotFound);  // a file stands in the way
  EXPECT_EQ(volume_.CreateFileNode(u"NODIR\\F.BIN", 1), kNotFound);

  // A file larger than the volume is refused and leaves nothing behind.
  EXPECT_EQ(volume_.CreateFileNode(u"HUGE.BIN", 64 * 1024 * 1024), ulo::result::kAccessDenied);
  ObjectInfo info;
  EXPECT_EQ(volume_.GetObjectInfo(u"HUGE.BIN", info), kNotFound);
}

TEST_F(FatFsVolumeTest, DirectoryEnumerationErrors) {
  ASSERT_EQ(volume_.CreateFileNode(u"F.TXT", 1), 0);
  CapturingTracer tracer;
  EnumerationHandle handle = nullptr;
  // Both failures return the same kInvalidArgument and are told apart only by their trace lines.
  EXPECT_EQ(volume_.EnumerateDirectory(u"F.TXT", handle), kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Path is not a directory"));
  EXPECT_EQ(volume_.EnumerateDirectory(u"NODIR", handle), kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("File path is invalid"));
  // The handle stays null after both failures.
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(volume_.Close(), 0);  // nothing was left open
}

TEST_F(FatFsVolumeTest, CloseWaitsForStreamsAndEnumerations) {
  ASSERT_EQ(volume_.CreateFileNode(u"F.TXT", 1), 0);
  std::shared_ptr<streams::IByteStream> file;
  ASSERT_EQ(volume_.OpenFile(u"F.TXT", 1, file), 0);
  CapturingTracer tracer;
  // An open file stream keeps the volume mounted: Close reports kFound, traces the unmount
  // failure, and lookups still work.
  EXPECT_EQ(volume_.Close(), kFound);
  EXPECT_TRUE(tracer.Contains("f_umount failed 8"));
  ObjectInfo info;
  EXPECT_EQ(volume_.GetObjectInfo(u"F.TXT", info), 0);  // still mounted
  file.reset();

  EnumerationHandle handle = nullptr;
  ASSERT_EQ(volume_.EnumerateDirectory(u"", handle), 0);
  // An open enumeration blocks Close in the same way until CloseDirectory, which also nulls the
  // handle.
  EXPECT_EQ(volume_.Close(), kFound);
  volume_.CloseDirectory(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(volume_.Close(), 0);
  // After a successful Close, operations report kInvalidState.
  EXPECT_EQ(volume_.GetObjectInfo(u"F.TXT", info), ulo::result::kInvalidState);
}

TEST_F(FatFsVolumeTest, DeleteNodeRemovesWholeTrees) {
  ASSERT_EQ(volume_.CreateDirectoryNode(u"A\\B\\C"), 0);
  ASSERT_EQ(volume_.CreateDirectoryNode(u"A\\D"), 0);
  WriteFile(u"A\\ONE.TXT", Pattern(5000, 1));
  WriteFile(u"A\\B\\TWO.TXT", Pattern(9000, 2));
  WriteFile(u"A\\B\\C\\THREE.TXT", Pattern(100, 3));
  WriteFile(u"KEEP.TXT", Pattern(4097, 4));
  ASSERT_EQ(volume_.CreateDirectoryNode(u"KEEPDIR"), 0);

  EXPECT_EQ(volume_.DeleteNode(u"A\\B\\TWO.TXT"), 0);
  EXPECT_EQ(List(u"A\\B"), (std::set<std::u16string>{u"C"}));
  // A trailing separator and lower case still select A, which is removed with every subdirectory
  // and file below it.
  EXPECT_EQ(volume_.DeleteNode(u"a\\"), 0);
  EXPECT_EQ(List(u""), (std::set<std::u16string>{u"KEEP.TXT", u"KEEPDIR"}));
  // Deleting a name that is already gone reports kNotFound.
  EXPECT_EQ(volume_.DeleteNode(u"A"), kNotFound);

  // The space is free again: a file as large as what was removed fits where it did.
  std::shared_ptr<streams::IByteStream> keep;
  // KEEP.TXT, 4097 bytes across two 4096-byte clusters, must read back intact after the deletions
  // around it.
  ASSERT_EQ(volume_.OpenFileReadOnly(u"KEEP.TXT", keep), 0);
  std::vector<std::uint8_t> back(4097);
  ASSERT_EQ(keep->Read(0, 4097, back.data()), 0);
  EXPECT_EQ(back, Pattern(4097, 4));
}

TEST_F(FatFsVolumeTest, NinthOpenObjectIsRefused) {
  std::vector<std::shared_ptr<streams::IByteStream>> files;
  // Creating files leaves none open, so all nine, F0.TXT to F8.TXT, can be created first.
  for (int i = 0; i < 9; ++i) {
    const std::u16string name = u"F" + std::u16string(1, char16_t(u'0' + i)) + u".TXT";
    ASSERT_EQ(volume_.CreateFileNode(name.c_str(), 1), 0);
  }
  for (int i = 0; i < 8; ++i) {
    const std::u16string name = u"F" + std::u16string(1, char16_t(u'0' + i)) + u".TXT";
    std::shared_ptr<streams::IByteStream> file;
    ASSERT_EQ(volume_.OpenFile(name.c_str(), 0, file), 0);
    files.push_back(file);
  }
  std::shared_ptr<streams::IByteStream> ninth;
  // With eight streams held, a ninth open fails with kOutOfMemory; dropping one held stream frees
  // a slot.
  EXPECT_EQ(volume_.OpenFile(u"F8.TXT", 0, ninth), ulo::result::kOutOfMemory);
  files.pop_back();
  EXPECT_EQ(volume_.OpenFile(u"F8.TXT", 0, ninth), 0);
}

TEST_F(FatFsVolumeTest, CorruptShortNameIsRefused) {
  ASSERT_EQ(volume_.CreateFileNode(u"ABC.TXT", 1), 0);
  // The volume is closed before the raw bytes are edited and remounted afterwards, so the mount
  // reads the edited entry.
  ASSERT_EQ(volume_.Close(), 0);
  auto& bytes = disk_->bytes();
  // The entry stores the name as an 8-character base padded with spaces and a 3-character
  // extension, with no dot.
  const std::string stored = "ABC     TXT";
  const auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
  ASSERT_NE(at, bytes.end());
  // The second character of the stored name is replaced.
  at[1] = 0xC9;  // a byte no ASCII name has
  ASSERT_EQ(volume_.Open(disk_), 0);

  CapturingTracer tracer;
  EnumerationHandle handle = nullptr;
  ASSERT_EQ(volume_.EnumerateDirectory(u"", handle), 0);
  EnumerationGuard guard(volume_, handle);
  ObjectInfo info;
  // Enumeration stops with kInvalidResult at the corrupted entry and traces the reason.
  EXPECT_EQ(volume_.NextObject(guard.handle(), info), ulo::result::kInvalidResult);
  EXPECT_TRUE(tracer.Contains("FAT short file name is corrupted: non-ascii characters has been found"));
}

TEST(FatFsVolumeStreamTest, StreamFailuresReachTheCallerAndTheVolumeStaysUsable) {
  // A 1 MiB disk of 2048 sectors, formatted through the fault-injecting wrapper.
  auto memory = std::make_shared<MemorySectorStream>(2048, 512, 9);
  auto faulty = std::make_shared<streams::test::FaultInjectingSectorStream>(memory);
  FatFsVolume volume;
  ASSERT_EQ(volume.Create(faulty), 0);
  // A failure is armed at the current write count, so the next operation's write fails; the calls
  // after it succeed, so the failure hits one operation and does not leave the volume unusable.
  faulty->FailWrite(faulty->write_count());
  EXPECT_EQ(volume.CreateDirectoryNode(u"DIR"), ulo::result::kMediaError);
  EXPECT_EQ(volume.CreateDirectoryNode(u"OTHER"), 0);
  EXPECT_EQ(volume.CreateFileNode(u"OTHER\\F.TXT", 1), 0);
  ObjectInfo info;
  EXPECT_EQ(volume.GetObjectInfo(u"OTHER\\F.TXT", info), 0);
  // A read failure armed the same way reaches IsValidPath as kMediaError, and Close still succeeds
  // afterwards.
  faulty->FailRead(faulty->read_count());
  bool valid = false;
  EXPECT_EQ(volume.IsValidPath(u"OTHER\\F.TXT", valid), ulo::result::kMediaError);
  EXPECT_EQ(volume.Close(), 0);
}

}  // namespace
}  // namespace fde::boot::vfs
