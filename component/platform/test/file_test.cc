/*
 * Exercises the simulated Win32 file calls on a host folder used as the root. It covers the error
 * each failure reports, the creation dispositions, reading, writing and seeking, and sharing
 * checks between handles. It also covers pending deletion and delete-on-close, moves and renames,
 * folders and attributes, and refusing a path that climbs out of the root. Each test builds its
 * files with the fixture helpers and checks results both through the API and on the host folder
 * with std::filesystem. That way a call that reports success without changing the disk, or the
 * reverse, is caught.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_root_fixture.h"
#include "rename_record.h"

namespace platform {
namespace {

class FileTest : public testing::HostRootTest {
 protected:
  // Sharing is passed explicitly because most of these cases are about it; flags default to a
  // plain file.
  HANDLE Open(const char16_t* path, std::uint32_t access, std::uint32_t share,
              std::uint32_t disposition = OPEN_EXISTING, std::uint32_t flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }
};

// Several callers branch on "file missing" (2) versus "folder missing" (3).
TEST_F(FileTest, MissingFileAndMissingFolderAreDistinct) {
  MakeFolder("dir");
  struct Case {
    const char16_t* path;
    Win32Error error;
  } const cases[] = {
      {u"\\dir\\absent.txt", ERROR_FILE_NOT_FOUND},
      {u"\\absent.txt", ERROR_FILE_NOT_FOUND},
      {u"\\nodir\\absent.txt", ERROR_PATH_NOT_FOUND},
      {u"\\nodir\\deeper\\absent.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Opening, reading attributes and deleting must each report the same error for a given path.
    EXPECT_EQ(Open(c.path, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(DeleteFileW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Creating in a missing folder is a missing path, not a missing file.
  EXPECT_EQ(Open(u"\\nodir\\new.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CreateDirectoryW(u"\\nodir\\sub", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileTest, DispositionsAndTheirLastErrors) {
  MakeFile("existing.txt", "0123456789");
  // Each row also gives the last error expected on success: OPEN_ALWAYS and CREATE_ALWAYS set
  // ERROR_ALREADY_EXISTS when the file was there, and ERROR_SUCCESS when they created it.
  struct Case {
    const char16_t* path;
    std::uint32_t disposition;
    bool succeeds;
    Win32Error last_error;
    std::int64_t size_after;  // -1: no file
  } const cases[] = {
      {u"\\new1.txt", CREATE_NEW, true, ERROR_SUCCESS, 0},
      {u"\\existing.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, 10},
      {u"\\new2.txt", CREATE_ALWAYS, true, ERROR_SUCCESS, 0},
      {u"\\new3.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, 0},
      {u"\\existing.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 10},
      {u"\\new4.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
      {u"\\new5.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
      {u"\\existing.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
  };
  for (const Case& c : cases) {
    // The trace takes a std::string, so the UTF-16 path is narrowed one unit at a time, which
    // keeps these ASCII paths readable.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) + " " +
                 std::to_string(c.disposition));
    // Share 0 does no harm, because each handle is closed before the next row opens the same path.
    HANDLE file = Open(c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.succeeds);
    EXPECT_EQ(GetLastError(), c.last_error);
    if (file != INVALID_HANDLE_VALUE) {
      std::int64_t size = -1;
      EXPECT_TRUE(GetFileSizeEx(file, &size));
      // CREATE_ALWAYS on existing.txt truncates it, so the last row sees 0 bytes where the earlier
      // rows on that file saw 10.
      EXPECT_EQ(size, c.size_after);
      EXPECT_TRUE(CloseHandle(file));
    }
  }
  // TRUNCATE_EXISTING on a present file succeeds and empties it, as checked on the host side.
  MakeFile("trunc.txt", "abc");
  HANDLE file = Open(u"\\trunc.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(std::filesystem::file_size(Host("trunc.txt")), 0u);
}

TEST_F(FileTest, ReadWriteSeekAndEndOfFile) {
  HANDLE file = Open(u"\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                     FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::uint32_t done = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &done, nullptr));
  EXPECT_EQ(done, 11u);
  std::int64_t position = -1;
  // FILE_END with -5 on an 11-byte file lands at 6, the start of "world".
  ASSERT_TRUE(SetFilePointerEx(file, -5, &position, FILE_END));
  EXPECT_EQ(position, 6);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "world");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));  // at the end: 0 bytes
  EXPECT_EQ(done, 0u);
  // A seek that would end before byte 0 fails with ERROR_NEGATIVE_SEEK.
  EXPECT_FALSE(SetFilePointerEx(file, -1, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(SetFilePointerEx(file, 5, nullptr, FILE_BEGIN));
  // SetEndOfFile cuts the file at the current position, 5, leaving "hello".
  ASSERT_TRUE(SetEndOfFile(file));
  ASSERT_TRUE(FlushFileBuffers(file));
  std::int64_t size = 0;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size, 5);
  ASSERT_TRUE(CloseHandle(file));
  // A second close of the same handle fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A handle only does what it was opened for.
  file = Open(u"\\data.bin", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // SetEndOfFile also needs write access, so the read-only handle is refused.
  EXPECT_FALSE(SetEndOfFile(file));
  CloseHandle(file);
}

TEST_F(FileTest, SharingIsCheckedBetweenOpensOfOneFile) {
  MakeFile("shared.txt");
  struct Case {
    // The second open succeeds only if the first's share mode allows the second's access and the
    // second's share mode allows the first's access. In row four the second shares only read while
    // the first holds write, so it fails.
    std::uint32_t first_access, first_share, second_access, second_share;
    bool second_opens;
  } const cases[] = {
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second denies write
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, FILE_SHARE_READ, true},
      {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},  // attribute-only opens never conflict
  };
  for (const Case& c : cases) {
    HANDLE first = Open(u"\\shared.txt", c.first_access, c.first_share);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // A different spelling of the same file is the same file.
    HANDLE second = Open(u"\\.\\SHARED.TXT\\..\\shared.txt", c.second_access, c.second_share);
    // The streamed values name the failing row, since the loop has no trace.
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens)
        << c.first_access << "/" << c.first_share << " then " << c.second_access << "/" << c.second_share;
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }
}

TEST_F(FileTest, RefusedCreateAlwaysLeavesTheContentAlone) {
  MakeFile("keep.txt", "precious");
  HANDLE holder = Open(u"\\keep.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The sharing check refuses the CREATE_ALWAYS open, and the host file still holds its 8 bytes
  // afterward, so nothing was truncated before the refusal.
  EXPECT_EQ(Open(u"\\keep.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(holder);
  EXPECT_EQ(std::filesystem::file_size(Host("keep.txt")), 8u);
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFileWithItsLastHandle) {
  // The creator shares delete, so the reader can join; closing the creator then only marks the
  // file for deletion.
  HANDLE temporary = Open(u"\\temp.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(temporary, INVALID_HANDLE_VALUE);
  HANDLE reader = Open(u"\\temp.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(temporary));
  // Delete pending: still there for the open reader, refused to new opens.
  EXPECT_TRUE(std::filesystem::exists(Host("temp.bin")));
  // While the deletion is pending, a new open is refused with ERROR_ACCESS_DENIED rather than a
  // sharing violation.
  EXPECT_EQ(Open(u"\\temp.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(CloseHandle(reader));
  // Closing the last handle finally removes the file.
  EXPECT_FALSE(std::filesystem::exists(Host("temp.bin")));

  // The file must allow delete sharing for a delete-on-close open to join it.
  MakeFile("locked.txt");
  HANDLE holder = Open(u"\\locked.txt", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_EQ(Open(u"\\locked.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                 FILE_FLAG_DELETE_ON_CLOSE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(holder);
  // The refused delete-on-close open left the file in place.
  EXPECT_TRUE(std::filesystem::exists(Host("locked.txt")));
}

TEST_F(FileTest, DeletingAnOpenFileNeedsDeleteSharing) {
  MakeFile("open.txt");
  // The handle shares read and write but not delete, so both the delete and the move below fail
  // with a sharing violation while it is open.
  HANDLE no_delete_share = Open(u"\\open.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(no_delete_share, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(u"\\open.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(u"\\open.txt", u"\\moved.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(no_delete_share);

  HANDLE delete_share = Open(u"\\open.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_NE(delete_share, INVALID_HANDLE_VALUE);
  // With delete sharing, the delete succeeds while the handle is still open, and the file is gone
  // once that handle closes.
  EXPECT_TRUE(DeleteFileW(u"\\open.txt"));
  CloseHandle(delete_share);
  EXPECT_FALSE(std::filesystem::exists(Host("open.txt")));
}

TEST_F(FileTest, MoveReplacesOnlyWhenAsked) {
  MakeFile("a.txt", "A");
  MakeFile("b.txt", "BB");
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused with ERROR_ALREADY_EXISTS;
  // MOVEFILE_WRITE_THROUGH does not change that.
  EXPECT_FALSE(MoveFileExW(u"\\a.txt", u"\\b.txt", MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(u"\\a.txt", u"\\b.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(std::filesystem::exists(Host("a.txt")));
  // b.txt now holds a.txt's single byte.
  EXPECT_EQ(std::filesystem::file_size(Host("b.txt")), 1u);
  // A missing target folder gives ERROR_PATH_NOT_FOUND and a missing source ERROR_FILE_NOT_FOUND,
  // the same split the opens make.
  EXPECT_FALSE(MoveFileExW(u"\\b.txt", u"\\nodir\\c.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(u"\\absent.txt", u"\\c.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

using testing::RenameRecord;

TEST_F(FileTest, RenameThroughTheHandle) {
  MakeFile("efi/boot.efi", "old");
  MakeFile("efi/taken.efi", "other");
  // Renaming through the handle needs only DELETE access.
  HANDLE file = Open(u"\\efi\\boot.efi", DELETE, FILE_SHARE_DELETE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // RenameRecord's second argument is the replace flag; false refuses an existing target.
  auto record = RenameRecord(u"\\efi\\taken.efi", false);
  EXPECT_FALSE(SetFileInformationByHandle(file, FileRenameInfo, record.data(),
                                          static_cast<std::uint32_t>(record.size())));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  record = RenameRecord(u"\\efi\\taken.efi", true);
  EXPECT_TRUE(SetFileInformationByHandle(file, FileRenameInfo, record.data(),
                                         static_cast<std::uint32_t>(record.size())));
  record = RenameRecord(u"final.efi", false);  // a bare name stays in the folder
  EXPECT_TRUE(SetFileInformationByHandle(file, FileRenameInfo, record.data(),
                                         static_cast<std::uint32_t>(record.size())));
  CloseHandle(file);
  EXPECT_FALSE(std::filesystem::exists(Host("efi/boot.efi")));
  EXPECT_FALSE(std::filesystem::exists(Host("efi/taken.efi")));
  // final.efi holds "old", 3 bytes, and both earlier names are gone, so the replacing rename
  // removed taken.efi.
  EXPECT_EQ(std::filesystem::file_size(Host("efi/final.efi")), 3u);

  HANDLE reader = Open(u"\\efi\\final.efi", GENERIC_READ, FILE_SHARE_READ);
  // A handle opened without DELETE access cannot rename, and fails with ERROR_ACCESS_DENIED.
  record = RenameRecord(u"other.efi", false);
  EXPECT_FALSE(SetFileInformationByHandle(reader, FileRenameInfo, record.data(),
                                          static_cast<std::uint32_t>(record.size())));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
}

TEST_F(FileTest, DirectoriesAndAttributes) {
  EXPECT_TRUE(CreateDirectoryW(u"\\d", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"\\d", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A new folder carries only the directory attribute.
  EXPECT_EQ(GetFileAttributesW(u"\\d"), FILE_ATTRIBUTE_DIRECTORY);
  // A folder opens only with backup semantics.
  EXPECT_EQ(Open(u"\\d", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE folder = Open(u"\\d", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RemoveDirectoryW(u"\\d"));  // held without delete sharing
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(folder);

  MakeFile("d/f.txt");
  // A folder with a file in it cannot be removed. DeleteFileW on a folder gives
  // ERROR_ACCESS_DENIED, and RemoveDirectoryW on a file gives ERROR_DIRECTORY.
  EXPECT_FALSE(RemoveDirectoryW(u"\\d"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(DeleteFileW(u"\\d"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RemoveDirectoryW(u"\\d\\f.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  ASSERT_TRUE(SetFileAttributesW(u"\\d\\f.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"\\d\\f.txt") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  // The read-only bit refuses write opens and deletion, both with ERROR_ACCESS_DENIED; setting
  // FILE_ATTRIBUTE_NORMAL clears it so the delete succeeds.
  EXPECT_EQ(Open(u"\\d\\f.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"\\d\\f.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(u"\\d\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"\\d\\f.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"\\d"));
}

TEST_F(FileTest, NothingOutsideTheRootIsReachable) {
  // Makes a sibling of the root on the host, named after it plus "-outside", which "\\..\\" would
  // reach if ".." could climb above the root.
  std::filesystem::create_directories(root_.parent_path() / (root_.filename().string() + "-outside"));
  const auto outside = root_.parent_path() / (root_.filename().string() + "-outside");
  std::ofstream(outside / "secret.txt") << "x";
  const std::string outside_name = outside.filename().string();
  const std::u16string escape =
      u"\\..\\" + std::u16string(outside_name.begin(), outside_name.end()) + u"\\secret.txt";
  EXPECT_EQ(CreateFileW(escape.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // The escape is reported as a missing path, as if the root had no parent, and the file outside
  // stays in place.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(escape.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(std::filesystem::exists(outside / "secret.txt"));
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace platform
