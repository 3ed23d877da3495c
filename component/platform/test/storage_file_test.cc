// Files on the simulated FAT volumes through the seam's file calls: names without case,
// wildcard searches, attributes, sharing and deletion rules, unbuffered and write-through
// opens, end of file, renames; fsck.fat checks the volume afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/find.h"
#include "platform/ioctl.h"
#include "platform/file_placement.h"
#include "platform/volume.h"
#include "storage_fixture.h"

namespace platform {
namespace {

using storage_testing::Handle;
using storage_testing::StorageMachine;

// Defaults create or truncate the file with read and write access and share 0, so no other handle
// can open it while this one is open.
HANDLE Create(const char16_t* path, std::uint32_t access = GENERIC_READ | GENERIC_WRITE, std::uint32_t share = 0,
              std::uint32_t disposition = CREATE_ALWAYS, std::uint32_t flags = 0) {
  return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

// True only when the whole string is written; a short write also counts as failure.
bool WriteAll(HANDLE file, const std::string& text) {
  std::uint32_t done = 0;
  return WriteFile(file, text.data(), static_cast<std::uint32_t>(text.size()), &done, nullptr) && done == text.size();
}

// Reads at most 64 KiB. The marker strings stand in for open and read failures, so a test
// comparing the result against the expected text reports which step failed.
std::string ReadAll(const char16_t* path) {
  Handle file(Create(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  if (!file.valid()) return "<cannot open>";
  std::string text(1 << 16, '\0');
  std::uint32_t done = 0;
  if (!ReadFile(file.get(), text.data(), static_cast<std::uint32_t>(text.size()), &done, nullptr)) return "<cannot read>";
  text.resize(done);
  return text;
}

// Returns the names sorted, so comparisons do not depend on directory order, and an empty vector
// when nothing matches or the search fails.
std::vector<std::string> Find(const char16_t* pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern, &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::u16string name(data.cFileName);
    names.emplace_back(name.begin(), name.end());
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

class StorageFileTest : public ::testing::Test {
 protected:
  // After every test the file system check must pass on C:, disk 0 volume 0, with fsck's output
  // shown on failure.
  void TearDown() override {
    EXPECT_EQ(machine_.CheckVolume(0, 0).status, 0) << machine_.CheckVolume(0, 0).output;
  }
  StorageMachine machine_{storage_testing::StandardDisks()};
};

TEST_F(StorageFileTest, NamesFoldersAndSearches) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData", nullptr));
  // Names ignore case, so a folder differing only in case counts as already existing.
  EXPECT_FALSE(CreateDirectoryW(u"c:\\programdata", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  {
    Handle file(Create(u"C:\\ProgramData\\Long Name Report.txt"));
    ASSERT_TRUE(file.valid());
    EXPECT_TRUE(WriteAll(file.get(), "hello"));
  }
  EXPECT_EQ(ReadAll(u"c:\\PROGRAMDATA\\long name report.TXT"), "hello");
  // The same file through the volume GUID path.
  char16_t volume[50];
  // The volume GUID path ends in a backslash, so the file's path is appended directly.
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", volume, 50));
  EXPECT_EQ(ReadAll((std::u16string(volume) + u"ProgramData\\Long Name Report.txt").c_str()), "hello");

  for (const char16_t* name : {u"C:\\ProgramData\\a.bin", u"C:\\ProgramData\\b.BIN", u"C:\\ProgramData\\noext"})
    Handle(Create(name));
  EXPECT_EQ(Find(u"C:\\ProgramData\\*.bin"), (std::vector<std::string>{"a.bin", "b.BIN"}));
  EXPECT_EQ(Find(u"C:\\ProgramData\\?.bin").size(), 2u);
  // *.* also matches noext. The six are ".", "..", the long-named report and the three new files.
  EXPECT_EQ(Find(u"C:\\ProgramData\\*.*").size(), 6u);  // ".", "..", four files
  EXPECT_EQ(Find(u"C:\\*").size(), 1u);                 // the root has no "." and ".."
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"C:\\ProgramData\\*.none", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing folder in the path gives ERROR_PATH_NOT_FOUND, while a missing last element gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(FindFirstFileW(u"C:\\Missing\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  EXPECT_EQ(Create(u"C:\\Missing\\x.txt"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Create(u"C:\\ProgramData\\none.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\ProgramData"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  {
    // A folder with an open file below it does not move.
    Handle open(Create(u"C:\\ProgramData\\a.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
    EXPECT_FALSE(MoveFileExW(u"C:\\ProgramData", u"C:\\Data", 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // Once the handle below it is closed, the same move succeeds and the file's contents come along.
  ASSERT_TRUE(MoveFileExW(u"C:\\ProgramData", u"C:\\Data", 0));
  EXPECT_EQ(ReadAll(u"C:\\Data\\Long Name Report.txt"), "hello");
}

TEST_F(StorageFileTest, Attributes) {
  {
    Handle file(Create(u"C:\\hidden.bin", GENERIC_WRITE, 0, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(file.valid());
  }
  // Creating the file adds the archive attribute to the two requested ones.
  EXPECT_EQ(GetFileAttributesW(u"C:\\hidden.bin"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  // Replacing a hidden system file without asking for those attributes is refused.
  EXPECT_EQ(Create(u"C:\\hidden.bin"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Read-only blocks opens for writing and deletion alike. Clearing every attribute then reads
  // back as FILE_ATTRIBUTE_NORMAL.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\hidden.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Create(u"C:\\hidden.bin", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\hidden.bin"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\hidden.bin", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\hidden.bin"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(u"C:\\hidden.bin"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(StorageFileTest, SharingAndDeletion) {
  Handle exclusive(Create(u"C:\\locked.bin"));
  ASSERT_TRUE(exclusive.valid());
  // Share mode 0 on the first handle refuses any second open, whatever sharing that open offers;
  // deletion and rename fail the same way.
  EXPECT_EQ(Create(u"C:\\LOCKED.BIN", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(u"C:\\locked.bin"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(u"C:\\locked.bin", u"C:\\moved.bin", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  exclusive.reset();

  // Shared for deletion: the delete waits for the last handle, new opens are refused.
  Handle shared(Create(u"C:\\locked.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
  ASSERT_TRUE(shared.valid());
  EXPECT_TRUE(DeleteFileW(u"C:\\locked.bin"));
  // While a deletion is pending, a new open fails with ERROR_ACCESS_DENIED and not a sharing
  // error. The name goes away only when the last handle closes.
  EXPECT_EQ(Create(u"C:\\locked.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  shared.reset();
  EXPECT_EQ(GetFileAttributesW(u"C:\\locked.bin"), INVALID_FILE_ATTRIBUTES);

  {
    Handle temporary(Create(u"C:\\temp.bin", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE));
    ASSERT_TRUE(temporary.valid());
    // Grows the file to 1 MiB. It stays visible while its handle is open and is removed when the
    // handle closes.
    ASSERT_TRUE(SetFilePointerEx(temporary.get(), 1 << 20, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(temporary.get()));
    EXPECT_NE(GetFileAttributesW(u"C:\\temp.bin"), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(GetFileAttributesW(u"C:\\temp.bin"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(StorageFileTest, UnbufferedWritesNeedWholeAlignedSectors) {
  Handle file(Create(u"C:\\area.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                     FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(file.valid());
  alignas(4096) static std::uint8_t buffer[8192];
  std::memset(buffer, 0xA5, sizeof(buffer));
  std::uint32_t done = 0;
  // 100 is not a multiple of the sector size, and buffer + 1 is not aligned. Both writes fail
  // before anything is written.
  EXPECT_FALSE(WriteFile(file.get(), buffer, 100, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WriteFile(file.get(), buffer + 1, 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(WriteFile(file.get(), buffer, 8192, &done, nullptr));
  // The file offset must be sector-aligned as well: offset 100 fails even with an aligned buffer
  // and a whole sector.
  ASSERT_TRUE(SetFilePointerEx(file.get(), 100, nullptr, FILE_BEGIN));
  EXPECT_FALSE(ReadFile(file.get(), buffer, 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Growing the file: the new bytes read as zeros.
  ASSERT_TRUE(SetFilePointerEx(file.get(), 65536, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file.get()));
  std::int64_t size = 0;
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size, 65536);
  // The 8192 bytes written earlier end at offset 8192. Everything from there to the new end at
  // 65536 must read as zeros.
  ASSERT_TRUE(SetFilePointerEx(file.get(), 8192, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(file.get(), buffer, 4096, &done, nullptr));
  EXPECT_TRUE(std::all_of(buffer, buffer + 4096, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(FlushFileBuffers(file.get()));
}

TEST_F(StorageFileTest, RenamesKeepTheDataInPlace) {
  {
    Handle file(Create(u"C:\\old.bin"));
    ASSERT_TRUE(WriteAll(file.get(), std::string(5000, 'o')));
  }
  {
    Handle file(Create(u"C:\\new.bin"));
    ASSERT_TRUE(WriteAll(file.get(), std::string(3000, 'n')));
  }
  Handle volume(CreateFileW(u"\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  // Queries the file's extents starting at VCN 0. In the reply, the first extent's LCN sits at
  // offset 24 as a little-endian 64-bit value, put together here from the high byte down. The
  // call's result is not checked, so a failed query leaves out zeroed and yields 0.
  auto first_lcn = [&](const char16_t* path) {
    Handle file(Create(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
    std::uint8_t in[8] = {}, out[32] = {};
    std::uint32_t returned = 0;
    DeviceIoControl(file.get(), FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, 32, &returned, nullptr);
    std::uint64_t lcn = 0;
    for (int i = 7; i >= 0; --i) lcn = (lcn << 8) | out[24 + i];
    return lcn;
  };
  const std::uint64_t lcn = first_lcn(u"C:\\old.bin");
  EXPECT_FALSE(MoveFileExW(u"C:\\old.bin", u"C:\\new.bin", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A replacing rename keeps the source's clusters: new.bin reads old.bin's 5000 bytes from the
  // same first LCN.
  ASSERT_TRUE(MoveFileExW(u"C:\\old.bin", u"C:\\new.bin", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadAll(u"C:\\new.bin"), std::string(5000, 'o'));
  EXPECT_EQ(first_lcn(u"C:\\new.bin"), lcn);

  // Through the handle, as the file helpers rename: the handle follows the file.
  Handle file(Create(u"C:\\new.bin", DELETE, FILE_SHARE_DELETE, OPEN_EXISTING));
  ASSERT_TRUE(file.valid());
  const std::u16string target = u"C:\\Renamed File.bin";
  // The record plus the name's bytes plus 2 bytes for a terminator; FileNameLength counts only the
  // name's bytes, without the terminator.
  std::vector<std::uint8_t> aligned(sizeof(FILE_RENAME_INFO) + 2 * target.size() + 2, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(aligned.data());
  info->ReplaceIfExists = 0;
  info->FileNameLength = static_cast<std::uint32_t>(2 * target.size());
  std::memcpy(info->FileName, target.c_str(), 2 * target.size());
  ASSERT_TRUE(SetFileInformationByHandle(file.get(), FileRenameInfo, info, static_cast<std::uint32_t>(aligned.size())));
  file.reset();
  EXPECT_EQ(ReadAll(u"C:\\renamed file.bin"), std::string(5000, 'o'));
  EXPECT_EQ(GetFileAttributesW(u"C:\\new.bin"), INVALID_FILE_ATTRIBUTES);
  // A change of letter case only.
  ASSERT_TRUE(MoveFileExW(u"C:\\renamed file.bin", u"C:\\RENAMED FILE.BIN", 0));
  // A rename that only changes case is applied, and the search returns the new spelling.
  EXPECT_EQ(Find(u"C:\\R*"), (std::vector<std::string>{"RENAMED FILE.BIN"}));
}

TEST_F(StorageFileTest, FullVolumeAndLargeFiles) {
  Handle file(Create(u"D:\\fill.bin"));
  ASSERT_TRUE(file.valid());
  // Asking D: for 64 MiB fails with ERROR_DISK_FULL, and the file keeps size 0 instead of growing
  // partly. The check of D:, disk 0 volume 1, must pass afterwards.
  ASSERT_TRUE(SetFilePointerEx(file.get(), 64ll << 20, nullptr, FILE_BEGIN));
  EXPECT_FALSE(SetEndOfFile(file.get()));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  std::int64_t size = -1;
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size, 0);
  file.reset();
  EXPECT_EQ(machine_.CheckVolume(0, 1).status, 0);
}

}  // namespace
}  // namespace platform
