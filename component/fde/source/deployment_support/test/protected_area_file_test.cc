// Protected area files on C: of a made machine: size, attributes, zeroing, renames, release,
// and what a failed creation leaves behind.

#include <gtest/gtest.h>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/system/file/filesystem.h"
#include "deployment_fixture.h"
#include "deployment_support/protected_area_file.h"
#include "platform/file_fault.h"

namespace fde::deployment_support {
namespace {

using testing::kDataFolder;
using testing::Utf8;

TEST(ProtectedAreaFileChunks, ZeroChunkSize) {
  struct Case {
    std::uint64_t size;
    std::uint64_t chunk;
  };
  const Case cases[] = {
      {0x10000, 4096},         // 655 rounded up
      {0x300000, 32768},       // 31457 rounded up
      {1ull << 30, 0x100000},  // capped at 1 MiB
      {99, 4096},              // the hundredth is 0: still one unit
      {409600, 4096},          // exactly one unit
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedAreaFile::ZeroChunkSize(c.size), c.chunk) << c.size;
}

class ProtectedAreaFileTest : public testing::DeploymentMachineTest {
 protected:
  PathComponents Default(const char16_t* tag) {
    return MakeDefaultPathComponents(String(kDataFolder), String(u"11.18.0.1"), String(tag));
  }
  bool Exists(const String& path) { return ulo::filesystem::Exists(path) == 0; }
};

TEST_F(ProtectedAreaFileTest, CreateMakesAHiddenSystemFileOfAtLeast64KiB) {
  ProtectedAreaFile file;
  ASSERT_EQ(file.Create(Default(u"META1"), 4096), 0) << AllBodies();
  const String path = file.GetPath();
  EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedAreaFile::Create(): creating file [" + Utf8(path) +
                      "] requested size 4096 bytes actual size 65536 bytes"))
      << AllBodies();
  EXPECT_EQ(LevelOfBody("fde::deployment_support::ProtectedAreaFile::Create(): creating file [" + Utf8(path) +
                        "] requested size 4096 bytes actual size 65536 bytes"),
            "IMP");
  std::uint64_t size = 0;
  ASSERT_EQ(file.GetAllocatedSize(size), 0);
  EXPECT_EQ(size, 65536u);
  std::uint32_t attributes = 0;
  ASSERT_EQ(ulo::filesystem::GetAttributes(path, attributes), 0);
  EXPECT_EQ(attributes & 6u, 6u);
  EXPECT_TRUE(file.deleteOnRelease());

  file.Release();
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(file.GetAllocatedSize(size), ulo::result::kInvalidState);

  ProtectedAreaFile kept;
  ASSERT_EQ(kept.Create(Default(u"META2"), 0x300000), 0);
  kept.CloseAndKeep();
  kept.Release();
  EXPECT_TRUE(Exists(kept.GetPath()));
}

TEST_F(ProtectedAreaFileTest, RenamesKeepTheFileOpenAndReplaceTheDefault) {
  ProtectedAreaFile file;
  ASSERT_EQ(file.Create(Default(u"UDWAL"), 0x20000), 0);
  const String defaultPath = file.GetPath();
  ASSERT_EQ(file.RenameToShadow(), 0) << AllBodies();
  EXPECT_FALSE(Exists(defaultPath));
  EXPECT_TRUE(Exists(file.GetPath()));
  EXPECT_NE(file.GetPathComponents().guid, kDefaultProtectedFileId);

  // Something else took the default name meanwhile: the rename replaces it.
  FillFile(defaultPath.data(), 512);
  ASSERT_EQ(file.RenameToDefault(), 0) << AllBodies();
  EXPECT_EQ(file.GetPath(), defaultPath);
  std::uint64_t size = 0;
  ASSERT_EQ(file.GetAllocatedSize(size), 0);
  EXPECT_EQ(size, 0x20000u);

  ProtectedAreaFile twin;
  ASSERT_EQ(file.Clone(twin), 0) << AllBodies();
  ASSERT_EQ(twin.GetAllocatedSize(size), 0);
  EXPECT_EQ(size, 0x20000u);
  EXPECT_EQ(twin.GetPathComponents().tag, String(u"UDWAL"));
  EXPECT_NE(twin.GetPath(), defaultPath);

  ProtectedAreaFile empty;
  EXPECT_EQ(empty.Clone(twin), ulo::result::kInvalidState);
  EXPECT_EQ(empty.RenameToShadow(), ulo::result::kInvalidState);
}

// Whatever part of a rename fails, the file keeps a name that says where it is, so the
// release deletes it and nothing is left on the volume.
TEST_F(ProtectedAreaFileTest, FailedRenamesKeepTrackOfTheFile) {
  using platform::sim::FileOperation;
  struct Case {
    const char* name;
    bool failMove;
    bool failOpen;  // the first open after the hook: the reopen under whichever name
    bool movedAway;
  } const cases[] = {
      {"the move fails", true, false, false},
      {"the move and the reopen under the old name fail", true, true, false},
      {"the move succeeds and the reopen under the new name fails", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtectedAreaFile file;
    ASSERT_EQ(file.Create(Default(u"UDWAL"), 0x10000), 0) << AllBodies();
    const String defaultPath = file.GetPath();
    {
      platform::sim::ScopedFileFaults faults;
      if (c.failMove) faults.Fail(FileOperation::kMove, 0);
      if (c.failOpen) faults.Fail(FileOperation::kOpen, 0);
      EXPECT_LT(file.RenameToShadow(), 0);
      EXPECT_EQ(faults.Struck(), (c.failMove ? 1u : 0u) + (c.failOpen ? 1u : 0u));
    }
    EXPECT_EQ(file.IsOpen(), !c.failOpen);
    EXPECT_EQ(file.GetPath() != defaultPath, c.movedAway);
    EXPECT_TRUE(Exists(file.GetPath()));
    EXPECT_EQ(Exists(defaultPath), !c.movedAway);
    file.Release();
    EXPECT_EQ(ListDataFolder().find("QVFDE"), std::string::npos) << ListDataFolder();
  }
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

// A deletion that fails at the release is traced with the file and its code, and the file
// stays the object's, so that its owner knows of it and the next release tries again; a
// file that is not there any more is gone all the same.
TEST_F(ProtectedAreaFileTest, FailedDeletionAtTheReleaseIsTracedAndKeepsTheFileOwned) {
  struct Case {
    const char* name;
    bool goneBefore;  // deleted behind the object's back
    std::string code;
    bool owned;
  } const cases[] = {
      {"the file is in use", false, "0x80010104:0x00000020", true},
      {"the file is not there", true, "0x80010102:0x00000002", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtectedAreaFile file;
    ASSERT_EQ(file.Create(Default(u"PREBOOT"), 0x10000), 0) << AllBodies();
    const String path = file.GetPath();
    file.Close();
    if (c.goneBefore) {
      ASSERT_TRUE(platform::DeleteFileW(path.data()));
    }
    ClearLines();
    {
      platform::sim::ScopedFileFaults faults;
      if (!c.goneBefore) faults.Fail(platform::sim::FileOperation::kDelete, 0, platform::ERROR_SHARING_VIOLATION);
      EXPECT_LT(file.Release(), 0);
    }
    EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedAreaFile::Release() returned " + c.code +
                        " code, message: failed to delete file [" + Utf8(path) + "]"))
        << AllBodies();
    EXPECT_EQ(file.deleteOnRelease(), c.owned);
    EXPECT_EQ(Exists(path), !c.goneBefore);
    EXPECT_EQ(file.Release(), 0);
    EXPECT_FALSE(Exists(path));
  }
}

TEST_F(ProtectedAreaFileTest, FailedCreationLeavesNoFile) {
  ProtectedAreaFile file;
  const std::uint64_t tooBig = FreeBytes() + (1 << 20);
  EXPECT_LT(file.Create(Default(u"PREBOOT"), tooBig), 0);
  EXPECT_FALSE(Exists(Default(u"PREBOOT").ToString())) << AllBodies();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.deleteOnRelease());
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

// The zeros count as allocated only once they reached the device: a write of them or a flush
// that fails fails the zeroing, and with it the creation, which takes its half-made file away
// again. The zeros, not the resize, overwrite on the device what an earlier file left in
// those clusters, a deleted metadata replica among them. (A read-only handle to an empty file writes nothing and cannot be flushed either.)
TEST_F(ProtectedAreaFileTest, ZeroingReportsAFailedWriteOrFlush) {
  constexpr std::uint64_t kSize = 0x20000;
  const std::uint64_t chunks = kSize / ProtectedAreaFile::ZeroChunkSize(kSize);
  const struct {
    const char* name;
    platform::sim::FileOperation operation;
    std::uint64_t index;
    const char* message;
  } cases[] = {
      {"the first write of zeros", platform::sim::FileOperation::kWrite, 0, "failed to write 4096 to file"},
      {"the last write of zeros", platform::sim::FileOperation::kWrite, chunks - 1, "failed to write 4096 to file"},
      {"the flush", platform::sim::FileOperation::kFlush, 0, "failed to flush file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    ProtectedAreaFile area;
    {
      platform::sim::ScopedFileFaults faults;
      faults.Fail(c.operation, c.index, platform::ERROR_WRITE_FAULT);
      EXPECT_EQ(area.Create(Default(u"META3"), kSize), ulo::ResultFromWin32Error(platform::ERROR_WRITE_FAULT));
      EXPECT_EQ(faults.Struck(), 1u);
    }
    EXPECT_NE(AllBodies().find(std::string("ZeroOut() returned 0x8007001D code, message: ") + c.message),
              std::string::npos)
        << AllBodies();
    EXPECT_FALSE(Exists(Default(u"META3").ToString()));
    EXPECT_FALSE(area.IsOpen());
    EXPECT_FALSE(area.deleteOnRelease());
  }

  FillFile(u"C:\\empty.bin", 0);
  ulo::File file;
  ASSERT_EQ(file.Create(u"C:\\empty.bin", ulo::File::kRead, ulo::File::kOpenExisting), 0);
  EXPECT_LT(ProtectedAreaFile::ZeroOut(file), 0);
  EXPECT_NE(AllBodies().find("ZeroOut() returned 0x80000045"), std::string::npos) << AllBodies();
}

// A half-made file that cannot be taken away again is named in the trace with the code of
// the failed deletion; the creation still fails with the code of what stopped it.
TEST_F(ProtectedAreaFileTest, AHalfMadeFileThatCannotBeDeletedIsTraced) {
  ProtectedAreaFile area;
  const String path = Default(u"META3").ToString();
  {
    platform::sim::ScopedFileFaults faults;
    faults.Fail(platform::sim::FileOperation::kFlush, 0, platform::ERROR_WRITE_FAULT);
    faults.Fail(platform::sim::FileOperation::kDelete, 0, platform::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(area.Create(Default(u"META3"), 0x20000), ulo::ResultFromWin32Error(platform::ERROR_WRITE_FAULT));
    EXPECT_EQ(faults.Struck(), 2u);
  }
  EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedAreaFile::Create(), result code is 0x80010104:0x00000020 "
                      "failed to delete file [" +
                      Utf8(path) + "]"))
      << AllBodies();
  EXPECT_FALSE(area.IsOpen());
  EXPECT_FALSE(area.deleteOnRelease());
  EXPECT_TRUE(Exists(path));
  ASSERT_TRUE(platform::DeleteFileW(path.data()));
}

}  // namespace
}  // namespace fde::deployment_support
