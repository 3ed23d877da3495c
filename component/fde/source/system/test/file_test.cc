/*
 * Exercises the file helpers against the test fixture's file system: creating files with data,
 * copying and renaming them, removing nodes, enumerating directories, creating directory chains
 * and appending path elements. The fixture class sets files up through CreateFileWithData and
 * checks them through a separate ulo::File handle and the platform attribute query, so each result
 * is read back by code other than the code under test. Trace checks read the fixture's captured
 * bodies, and ClearLines is called before any step whose first body is inspected, so
 * Bodies().front() is that step's BEGIN line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "system/file/file_operations.h"
#include "system/file/node_helpers.h"
#include "system/file/path_building.h"
#include "system_test_fixture.h"

namespace fde::system {
namespace {

using testing::U16;
using ulo::types::wstring_t;

class FileTest : public testing::SystemTest {
 protected:
  // Creates the file in write-through mode through the code under test and stops the test on
  // failure, printing every traced body so the failing step can be seen.
  void Write(const char16_t* path, const std::string& content) {
    std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    ASSERT_EQ(CreateFileWithData(tracer(), wstring_t(path), data, FileWriteMode::WriteThrough), 0) << AllBodies();
  }
  // Opens its own read handle that shares reading, so a file just written by the code under test
  // can be checked directly; a file that can't be opened reads as the marker text, so absence and
  // content are compared with the same equality.
  std::string Read(const char16_t* path) {
    ulo::File file;
    if (file.Create(path, ulo::File::kRead | ulo::File::kShareRead, ulo::File::kOpenExisting) < 0) return "<missing>";
    std::uint64_t size = 0;
    file.GetSize(&size);
    // The buffer is sized from the reported length and then cut to the bytes actually read, so a
    // short read yields only what arrived; for an empty file the read is skipped and the result is
    // empty.
    std::string out(size, '\0');
    std::uint32_t read = 0;
    if (size != 0) file.Read(out.data(), static_cast<std::uint32_t>(size), &read);
    return out.substr(0, read);
  }
  // A path exists when the platform returns any attributes for it, so this holds for directories
  // as well as files.
  bool Exists(const char16_t* path) { return platform::GetFileAttributesW(path) != platform::INVALID_FILE_ATTRIBUTES; }
};

TEST_F(FileTest, CreateCopyAndReplace) {
  Write(u"\\source.efi", "boot manager bytes");
  EXPECT_TRUE(HasBody("fde::system::CreateFileWithData()\tBEGIN Path: '\\source.efi', mode: WriteThrough (1)"))
      << AllBodies();
  Write(u"\\dest.efi", "an older and longer destination file");
  // Dropping the lines from the two writes makes the copy's BEGIN body the first one checked
  // below.
  ClearLines();
  ASSERT_EQ(CopyFileGeneric(tracer(), wstring_t(u"\\source.efi"), wstring_t(u"\\dest.efi"),
                            FileWriteMode::WriteThrough),
            0)
      << AllBodies();
  EXPECT_EQ(Read(u"\\dest.efi"), "boot manager bytes");
  EXPECT_EQ(Bodies().front(),
            "fde::system::CopyFileGeneric()\tBEGIN Source: '\\source.efi', destination: '\\dest.efi', "
            "mode: WriteThrough (1)");

  // The destination still holds the longer text from above, so reading back empty shows that none
  // of its earlier bytes survive a zero-length copy.
  Write(u"\\empty.efi", "");
  ASSERT_EQ(CopyFileGeneric(tracer(), wstring_t(u"\\empty.efi"), wstring_t(u"\\dest.efi"),
                            FileWriteMode::WriteThrough),
            0);
  EXPECT_EQ(Read(u"\\dest.efi"), "");
}

TEST_F(FileTest, UnreadableSourceLeavesTheDestinationIntact) {
  Write(u"\\source.efi", "new loader");
  Write(u"\\dest.efi", "old loader");
  // A source handle without read access: its read fails.
  ulo::File source;
  // Opened with write access only, so reads through this handle fail while the file stays readable
  // for the checks below.
  ASSERT_EQ(source.CreateRaw(u"\\source.efi", platform::GENERIC_WRITE, platform::FILE_SHARE_READ, nullptr,
                             platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL),
            0);
  // Both copies fail: an existing destination keeps its old bytes, and a destination that did not
  // exist is not created.
  EXPECT_LT(CopyOpenedFile(tracer(), source, wstring_t(u"\\dest.efi"), FileWriteMode::WriteThrough), 0);
  EXPECT_EQ(Read(u"\\dest.efi"), "old loader");
  EXPECT_LT(CopyOpenedFile(tracer(), source, wstring_t(u"\\new.efi"), FileWriteMode::WriteThrough), 0);
  EXPECT_FALSE(Exists(u"\\new.efi"));  // no empty boot file left behind

  // Opened without sharing; it is closed before Read so the check can open the file again.
  ulo::File destination;
  ASSERT_EQ(destination.CreateRaw(u"\\dest.efi", platform::GENERIC_WRITE, 0, nullptr, platform::OPEN_EXISTING,
                                  platform::FILE_ATTRIBUTE_NORMAL),
            0);
  // Copying between two open handles fails on the same read, and the trace names the source read
  // as the cause.
  EXPECT_LT(CopyOpenedFileData(tracer(), source, destination), 0);
  destination.Close();
  EXPECT_EQ(Read(u"\\dest.efi"), "old loader");
  EXPECT_TRUE(HasBody("fde::system::CopyOpenedFileData() returned 0x80000045:0x00000005 code, message: "
                      "Could not read source file"))
      << AllBodies();
}

TEST_F(FileTest, InvalidHandlesAndMissingSource) {
  // A default-constructed ulo::File holds no handle; each entry point that takes a handle answers
  // kInvalidArgument for it.
  ulo::File closed;
  EXPECT_EQ(CopyOpenedFile(tracer(), closed, wstring_t(u"\\x"), FileWriteMode::WriteThrough),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(HasBody("fde::system::CopyOpenedFile() returned 0x80000046 code, message: Invalid handle: 0"));
  EXPECT_EQ(CopyOpenedFileData(tracer(), closed, closed), ulo::result::kInvalidArgument);
  EXPECT_TRUE(HasBody("fde::system::CopyOpenedFileData() returned 0x80000046 code, message: "
                      "Invalid source file handle: 0"));
  EXPECT_EQ(RenameOpenedFile(tracer(), closed, wstring_t(u"\\y"), false), ulo::result::kInvalidArgument);
  // Cleared so the body found below comes from the copy, not from the handle checks.
  ClearLines();
  EXPECT_LT(CopyFileGeneric(tracer(), wstring_t(u"\\missing.efi"), wstring_t(u"\\dest.efi"),
                            FileWriteMode::WriteThrough),
            0);
  EXPECT_TRUE(HasBody("fde::system::CopyFileGeneric() returned 0x80010102:0x00000002 code, message: "
                      "Could not open file: '\\missing.efi'"))
      << AllBodies();
  // A source that cannot be opened leaves no destination file behind.
  EXPECT_FALSE(Exists(u"\\dest.efi"));
}

TEST_F(FileTest, RenameWithAndWithoutReplace) {
  Write(u"\\a.efi", "A");
  Write(u"\\b.efi", "B");
  ClearLines();
  // Without replace, renaming onto an existing name fails and the target keeps its content.
  EXPECT_LT(RenameFileGeneric(tracer(), wstring_t(u"\\a.efi"), wstring_t(u"\\b.efi"), false), 0);
  EXPECT_EQ(Bodies().front(),
            "fde::system::RenameFileGeneric()\tBEGIN File: '\\a.efi', destination: '\\b.efi', replace if exists: 0");
  EXPECT_EQ(Read(u"\\b.efi"), "B");
  // With replace the source overwrites the target and its old name disappears; a later rename to a
  // free name succeeds without replace.
  ASSERT_EQ(RenameFileGeneric(tracer(), wstring_t(u"\\a.efi"), wstring_t(u"\\b.efi"), true), 0) << AllBodies();
  EXPECT_EQ(Read(u"\\b.efi"), "A");
  EXPECT_FALSE(Exists(u"\\a.efi"));
  ASSERT_EQ(RenameFileGeneric(tracer(), wstring_t(u"\\b.efi"), wstring_t(u"\\c.efi"), false), 0);
  EXPECT_EQ(Read(u"\\c.efi"), "A");
}

TEST_F(FileTest, RemoveNodeIfExistsAndDeleterGuard) {
  using FileKind = detail::FileNodeTraits;
  using TreeKind = detail::DirectoryNodeTraits;
  // A node that is absent, even under an absent parent, counts as success and is only traced.
  EXPECT_EQ(RemoveNodeIfExists<FileKind>(tracer(), wstring_t(u"\\nope\\nothing.txt")), 0);
  EXPECT_TRUE(HasBody("fde::system::RemoveNodeIfExists(): Node does not exist: \\nope\\nothing.txt"));

  wstring_t tree(u"\\tree\\sub");
  ASSERT_EQ(ulo::filesystem::CreateDirectories(tree), 0);
  Write(u"\\tree\\sub\\f.txt", "x");
  Write(u"\\tree\\g.txt", "y");
  // The directory traits refuse a plain file, and the file is left in place.
  EXPECT_LT(RemoveNodeIfExists<TreeKind>(tracer(), wstring_t(u"\\tree\\g.txt")), 0);  // not a directory
  EXPECT_TRUE(Exists(u"\\tree\\g.txt"));
  {
    // Each deleter removes its node when the scope ends unless disarmed: the armed one removes the
    // whole tree, nested directory and both files included, while the disarmed one keeps the file
    // written after it was built.
    detail::FsNodeDeleter<TreeKind> armed(tracer(), wstring_t(u"\\tree"));
    detail::FsNodeDeleter<FileKind> disarmed(tracer(), wstring_t(u"\\keep.txt"));
    Write(u"\\keep.txt", "k");
    disarmed.Disarm();
  }
  EXPECT_FALSE(Exists(u"\\tree"));
  EXPECT_TRUE(Exists(u"\\keep.txt"));
}

TEST_F(FileTest, EnumerateDirectoryHandsOverDotEntries) {
  wstring_t folder(u"\\enum");
  ASSERT_EQ(ulo::filesystem::CreateDirectories(folder), 0);
  std::vector<std::u16string> names;
  auto collect = [&](const platform::WIN32_FIND_DATAW& entry) {
    names.emplace_back(entry.cFileName);
    return ulo::ResultCode{0};
  };
  // An empty folder still yields the dot and dot-dot entries, and EnumerateDirectory hands both to
  // the callback unfiltered.
  ASSERT_EQ(EnumerateDirectory(tracer(), wstring_t(u"\\enum\\*"), collect), 0) << AllBodies();
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u".."}));

  Write(u"\\enum\\one", "1");
  Write(u"\\enum\\two", "2");
  int calls = 0;
  EXPECT_EQ(EnumerateDirectory(tracer(), wstring_t(u"\\enum\\*"),
                               [&](const platform::WIN32_FIND_DATAW&) {
                                 // The third call fails, so with four entries (two dots, two
                                 // files) enumeration stops there, returns exactly that code and
                                 // never reaches the fourth.
                                 return ++calls == 3 ? static_cast<ulo::ResultCode>(0xA0220001u) : 0;
                               }),
            static_cast<ulo::ResultCode>(0xA0220001u));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(HasBody("fde::system::EnumerateDirectory() returned 0xA0220001 code, message: Failed to process file"));
  EXPECT_LT(EnumerateDirectory(tracer(), wstring_t(u"\\missing\\*"), collect), 0);
}

TEST_F(FileTest, CreateDirectories) {
  wstring_t deep(u"\\x\\y\\z");
  wstring_t first(u"\\x");
  ASSERT_EQ(ulo::filesystem::CreateDirectories(first), 0);
  // The first part already exists, so only the missing levels are created; running the whole chain
  // again also succeeds.
  ASSERT_EQ(ulo::filesystem::CreateDirectories(deep), 0);
  EXPECT_EQ(U16(deep), u"\\x\\y\\z");  // the caller's path is left as it was
  EXPECT_TRUE(Exists(u"\\x\\y\\z"));
  EXPECT_EQ(ulo::filesystem::CreateDirectories(deep), 0);

  Write(u"\\file", "f");
  wstring_t underFile(u"\\file\\sub");
  // A file in the middle of the chain, an unknown drive and an empty path each give their own
  // distinct result code.
  EXPECT_EQ(ulo::filesystem::CreateDirectories(underFile), ulo::result::kInvalidPathName);
  wstring_t noDrive(u"Q:\\a\\b");
  EXPECT_EQ(ulo::filesystem::CreateDirectories(noDrive), ulo::result::kPathNotFound);
  wstring_t empty;
  EXPECT_EQ(ulo::filesystem::CreateDirectories(empty), ulo::result::kInvalidArgument);
}

TEST(AppendPath, Forms) {
  struct Case {
    const char16_t* path;
    const char16_t* element;
    const char16_t* expected;
  } cases[] = {{u"D:\\efi", u"", u"D:\\efi"},
               {u"D:\\efi\\", u"boot", u"D:\\efi\\boot"},
               {u"D:\\efi/", u"boot", u"D:\\efi/boot"},
               {u"D:\\efi", u"boot", u"D:\\efi\\boot"},
               {u"", u"boot", u"boot"}};
  // Each case runs through four forms: a C string, the safe form, an iterator range and a heap
  // string, and all must agree. An empty element leaves the path unchanged, a trailing backslash
  // or slash is kept without adding another, and an empty path takes the element with no leading
  // separator.
  for (const Case& c : cases) {
    wstring_t plain(c.path), safe(c.path), range(c.path), listed(c.path);
    ulo::filesystem::AppendPath(plain, c.element);
    ulo::filesystem::AppendPathSafe(safe, c.element);
    const std::u16string element(c.element);
    ulo::filesystem::AppendPath(range, element.data(), element.data() + element.size());
    ulo::filesystem::AppendPath(listed, ulo::detail::wide_heap_string_t(c.element));
    EXPECT_EQ(U16(plain), c.expected);
    EXPECT_EQ(U16(safe), c.expected);
    EXPECT_EQ(U16(range), c.expected);
    EXPECT_EQ(U16(listed), c.expected);
  }
  // A boot-file list's name, inline and on the heap.
  wstring_t efi(u"D:\\EFI");
  ulo::filesystem::AppendPath(efi, ulo::detail::wide_heap_string_t(u"BOOT"));
  ulo::filesystem::AppendPath(efi, ulo::detail::wide_heap_string_t(u"BOOTX64.EFI"));
  EXPECT_EQ(U16(efi), u"D:\\EFI\\BOOT\\BOOTX64.EFI");
  // A literal array ends at its first NUL.
  const char16_t literal[8] = u"ab\0cd";
  wstring_t path(u"D:");
  // The array form with size 8 stops at the embedded NUL, so only "ab" is appended after the added
  // backslash.
  EXPECT_EQ(U16(ulo::filesystem::AppendPath<8>(path, literal)), u"D:\\ab");
  // The safe form takes an element from the path's own buffer.
  wstring_t self(u"D:\\a-rather-long-folder-name");
  // The element range lies inside self's own buffer, which the append itself lengthens; the
  // expected result shows the name appended whole.
  ulo::filesystem::AppendPathSafe(self, self.data() + 3, self.data() + self.size());
  EXPECT_EQ(U16(self), u"D:\\a-rather-long-folder-name\\a-rather-long-folder-name");
}

}  // namespace
}  // namespace fde::system
