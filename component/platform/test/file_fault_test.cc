// The test hook that fails chosen file operations: each operation fails once with the chosen
// error and changes nothing, calls are counted per operation (and per path when asked), and
// nothing fails once the hook is gone.

#include "platform/file_fault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host_root_fixture.h"
#include "rename_record.h"
#include "platform/file.h"
#include "platform/handle.h"

namespace platform {
namespace {

using sim::FileOperation;
using sim::ScopedFileFaults;

// Open shares read, write and delete, so these cases never fail from sharing, only from the
// planned fault.
class FileFaultTest : public testing::HostRootTest {
 protected:
  HANDLE Open(const char16_t* path, std::uint32_t access, std::uint32_t disposition = OPEN_EXISTING) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Reads the file straight from the host folder, outside the simulated calls, so a planned fault
  // cannot touch the check itself.
  std::string Content(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Host(relative)); }
};

// Each operation, failed once: the call fails with the planned error and leaves everything as
// it was; the same call made again succeeds.
TEST_F(FileFaultTest, EachOperationFailsOnceAndChangesNothing) {
  MakeFile("a.txt", "0123456789");
  MakeFolder("d");
  // One handle with read, write and delete access serves the read, write, set-end, flush and
  // rename rows; the move and delete rows close it.
  HANDLE file = Open(u"\\a.txt", GENERIC_READ | GENERIC_WRITE | DELETE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[4] = {};
  std::uint32_t done = 99;
  // Confirms that a failed call left the content, the read-only bit, folder d, and the absent
  // b.txt and e as they were. While the handle is open, it also confirms the handle's position is
  // still 0.
  const auto unchanged = [&] {
    EXPECT_EQ(Content("a.txt"), "0123456789");
    EXPECT_EQ(GetFileAttributesW(u"\\a.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(Exists("d"));
    EXPECT_FALSE(Exists("b.txt"));
    EXPECT_FALSE(Exists("e"));
    if (file == INVALID_HANDLE_VALUE) return;
    std::int64_t position = -1;
    // A move of 0 from the current position reports the position without changing it.
    EXPECT_TRUE(SetFilePointerEx(file, 0, &position, FILE_CURRENT));
    EXPECT_EQ(position, 0);
  };
  struct Case {
    FileOperation operation;
    const char* name;
    std::function<bool()> call;
    std::function<void()> undo;  // after the retry succeeded
  };
  const Case cases[] = {
      {FileOperation::kOpen, "open", [&] {
         // TRUNCATE_EXISTING would empty a.txt if it succeeded, so the failed open must leave its
         // ten bytes; the undo writes them back after the retry.
         HANDLE h = Open(u"\\a.txt", GENERIC_WRITE, TRUNCATE_EXISTING);
         if (h == INVALID_HANDLE_VALUE) return false;
         CloseHandle(h);
         return true;
       },
       [&] { std::ofstream(Host("a.txt"), std::ios::binary) << "0123456789"; }},
      {FileOperation::kRead, "read", [&] { return ReadFile(file, buffer, 4, &done, nullptr); },
       [&] { SetFilePointerEx(file, 0, nullptr, FILE_BEGIN); }},
      {FileOperation::kWrite, "write", [&] { return WriteFile(file, "xy", 2, &done, nullptr); },
       [&] {
         SetFilePointerEx(file, 0, nullptr, FILE_BEGIN);
         // Puts back the two bytes that "xy" overwrote and rewinds, so the next row starts from
         // the same content and position.
         WriteFile(file, "01", 2, nullptr, nullptr);
         SetFilePointerEx(file, 0, nullptr, FILE_BEGIN);
       }},
      {FileOperation::kSetEndOfFile, "set end", [&] { return SetEndOfFile(file); },
       [&] { std::ofstream(Host("a.txt"), std::ios::binary) << "0123456789"; }},
      {FileOperation::kFlush, "flush", [&] { return FlushFileBuffers(file); }, [] {}},
      {FileOperation::kSetAttributes, "attributes",
       [&] { return SetFileAttributesW(u"\\a.txt", FILE_ATTRIBUTE_READONLY); },
       [&] { SetFileAttributesW(u"\\a.txt", FILE_ATTRIBUTE_NORMAL); }},
      {FileOperation::kRename, "rename", [&] {
         // A bare name renames inside the same folder, a.txt to b.txt; the undo renames it back.
         const auto record = testing::RenameRecord(u"b.txt", false);
         return SetFileInformationByHandle(file, FileRenameInfo, record.data(),
                                           static_cast<std::uint32_t>(record.size()));
       },
       [&] {
         const auto record = testing::RenameRecord(u"a.txt", false);
         SetFileInformationByHandle(file, FileRenameInfo, record.data(), static_cast<std::uint32_t>(record.size()));
       }},
      {FileOperation::kMove, "move", [&] {
         CloseHandle(file);
         file = INVALID_HANDLE_VALUE;
         // The move is undone inside the call, and the last error is saved and restored around the
         // undo. The row therefore reports only the move's own result, and the handle is reopened
         // either way.
         const bool moved = MoveFileExW(u"\\a.txt", u"\\b.txt", 0);
         const Win32Error error = GetLastError();
         if (moved) MoveFileExW(u"\\b.txt", u"\\a.txt", 0);
         file = Open(u"\\a.txt", GENERIC_READ | GENERIC_WRITE | DELETE);
         SetLastError(error);
         return moved;
       },
       [] {}},
      {FileOperation::kCreateDirectory, "create folder", [&] { return CreateDirectoryW(u"\\e", nullptr); },
       [&] { RemoveDirectoryW(u"\\e"); }},
      {FileOperation::kRemoveDirectory, "remove folder", [&] { return RemoveDirectoryW(u"\\d"); },
       [&] { CreateDirectoryW(u"\\d", nullptr); }},
      {FileOperation::kGetAttributes, "read attributes",
       [&] { return GetFileAttributesW(u"\\a.txt") != INVALID_FILE_ATTRIBUTES; }, [] {}},
      {FileOperation::kDelete, "delete", [&] {
         // Delete is the last row: it closes the handle and removes a.txt for good, which the
         // check after the loop expects.
         CloseHandle(file);
         file = INVALID_HANDLE_VALUE;
         return DeleteFileW(u"\\a.txt");
       },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Each row gets its own hook, so counts start at zero and the fault is gone before undo
      // runs.
      ScopedFileFaults faults;
      // Index 0 fails the first call of this operation; the retry below is call 1, which nothing
      // plans to fail.
      faults.Fail(c.operation, 0, ERROR_WRITE_FAULT);
      // Clears the last error so the check below proves the failing call set it.
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(c.call());
      EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
      // Struck counts the faults actually delivered, one per row.
      EXPECT_EQ(faults.Struck(), 1u);
      unchanged();
      EXPECT_TRUE(c.call()) << GetLastError();
    }
    c.undo();
  }
  // After the delete row a.txt is gone, even though every earlier row's undo ran.
  EXPECT_FALSE(Exists("a.txt"));
}

TEST_F(FileFaultTest, CallsAreCountedPerOperationAndPerPath) {
  MakeFile("a.txt", "A");
  MakeFile("b.txt", "B");
  ScopedFileFaults faults;
  // Index 1 fails the second move; the first, a.txt to c.txt, goes through.
  faults.Fail(FileOperation::kMove, 1, ERROR_SHARING_VIOLATION);
  // The second open of b.txt, however many opens of other files come between.
  faults.Fail(FileOperation::kOpen, 1, ERROR_LOCK_VIOLATION, u"\\b.txt");

  EXPECT_TRUE(MoveFileExW(u"\\a.txt", u"\\c.txt", 0));
  EXPECT_FALSE(MoveFileExW(u"\\c.txt", u"\\a.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The refused move left c.txt in place, and the third move succeeds because only one move fault
  // was planned.
  EXPECT_TRUE(Exists("c.txt"));
  EXPECT_TRUE(MoveFileExW(u"\\c.txt", u"\\a.txt", 0));

  std::vector<HANDLE> opened;
  // Only the second of these opens is of b.txt, so it is b.txt's call 0; the three a.txt opens do
  // not advance the per-path count.
  for (const char16_t* path : {u"\\a.txt", u"\\b.txt", u"\\a.txt", u"\\a.txt"}) {
    opened.push_back(Open(path, GENERIC_READ));
    EXPECT_NE(opened.back(), INVALID_HANDLE_VALUE);
  }
  EXPECT_EQ(Open(u"\\b.txt", GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  opened.push_back(Open(u"\\b.txt", GENERIC_READ));
  EXPECT_NE(opened.back(), INVALID_HANDLE_VALUE);
  for (HANDLE h : opened) CloseHandle(h);

  // Calls counts every call of an operation, failed or not, and ignores path filters: three moves,
  // and six opens (four in the loop plus two of b.txt after it).
  EXPECT_EQ(faults.Calls(FileOperation::kMove), 3u);
  EXPECT_EQ(faults.Calls(FileOperation::kOpen), 6u);
  EXPECT_EQ(faults.Calls(FileOperation::kDelete), 0u);
  EXPECT_EQ(faults.Struck(), 2u);
}

// A hook made inside another takes over while it lives; nothing fails once both are gone.
TEST_F(FileFaultTest, AnInnerHookTakesOverAndTheOuterComesBack) {
  MakeFile("a.txt", "A");
  {
    ScopedFileFaults outer;
    // A fault planned with no error is delivered as ERROR_ACCESS_DENIED, as the failure below
    // shows.
    outer.Fail(FileOperation::kDelete, 1);
    {
      ScopedFileFaults inner;
      inner.Fail(FileOperation::kDelete, 0, ERROR_WRITE_PROTECT);
      // While the inner hook lives, the outer one never sees the call: its delete count is still 0
      // afterward.
      EXPECT_FALSE(DeleteFileW(u"\\a.txt"));
      EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    }
    EXPECT_EQ(outer.Calls(FileOperation::kDelete), 0u);
    MakeFile("b.txt", "B");
    // This delete is the outer hook's call 0 and goes through; the next one is call 1 and fails.
    EXPECT_TRUE(DeleteFileW(u"\\b.txt"));
    EXPECT_FALSE(DeleteFileW(u"\\a.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // With both hooks gone, the same delete succeeds.
  EXPECT_TRUE(DeleteFileW(u"\\a.txt"));
}

}  // namespace
}  // namespace platform
