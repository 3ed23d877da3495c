#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "component/ulo/system/file/detail/filesystem_impl.h"
#include "component/ulo/system/file/filesystem.h"
#include "platform/file.h"
#include "platform/path_resolver.h"

namespace ulo::filesystem {
namespace {

using types::wstring_t;

std::u16string Std(const wstring_t& s) { return std::u16string(s.data(), s.size()); }

// A temporary folder as the host root, so "\x" names <temp>/x.
class FilesystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulo-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_TRUE(platform::SetHostRoot(root_.string()));
  }
  void TearDown() override {
    platform::SetHostRoot("/");
    std::error_code ignored;
    std::filesystem::permissions(root_ / "tree" / "locked.txt", std::filesystem::perms::owner_all,
                                 ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  void Touch(const std::filesystem::path& relative) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }

  std::filesystem::path root_;
};

TEST(FilesystemPathTest, LexicalNormalisation) {
  struct Case {
    const char16_t* path;
    const char16_t* normal;
  };
  const Case cases[] = {
      {u"\\\\?\\D:\\a\\.\\b\\..\\c", u"\\\\?\\D:\\a\\c"},
      {u"\\\\?\\D:/a//b/../../../..", u"\\\\?\\D:\\"},             // never above the drive
      {u"a\\..\\..\\b", u"..\\b"},                                  // surplus ".." kept in front
      {u"..\\..", u"..\\.."},
      {u"a\\b\\..\\..", u"."},
      {u"a\\\\b\\", u"a\\b"},
      {u".\\a\\.", u".\\a"},                                        // a leading "." stays
      {u"\\\\?\\D:\\.\\a", u"\\\\?\\D:\\a"},                          // but not behind a root
      {u"C:.\\a", u"C:a"},
      {u"\\.\\a", u"\\a"},
      {u"\\a\\..\\..\\b", u"\\b"},
      {u"C:", u"C:"},
      {u"C:a\\..\\..", u"C:.."},
      // The host root behind the long-path prefix: one separator after "\\?\".
      {u"\\\\?\\\\work\\bin\\..\\..\\..\\log", u"\\\\?\\\\log"},
      {u"\\\\?\\\\", u"\\\\?\\\\"},
      {u"\\\\?\\UNC\\srv\\share\\..\\..\\x", u"\\\\?\\UNC\\srv\\x"},
      {u"\\\\?\\Volume{1}\\a\\..\\..", u"\\\\?\\Volume{1}\\"},
      {u"\\\\srv\\share\\..\\x", u"\\\\srv\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Std(detail::LexicallyNormal(c.path)), std::u16string(c.normal))
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
  }
}

TEST(FilesystemPathTest, AppendPutsOneSeparatorBetween) {
  struct Case {
    const char16_t* left;
    const char16_t* right;
    const char16_t* joined;
  };
  const Case cases[] = {
      {u"D:\\a", u"b", u"D:\\a\\b"}, {u"D:\\a\\", u"b", u"D:\\a\\b"}, {u"D:/a/", u"b", u"D:/a/b"},
      {u"", u"b", u"b"},             {u"D:\\a", u"", u"D:\\a"},
  };
  for (const Case& c : cases) {
    wstring_t left(c.left);
    Append(left, wstring_t(c.right));
    EXPECT_EQ(Std(left), std::u16string(c.joined));
  }
}

TEST(FilesystemPathTest, AbsoluteOfRootedPaths) {
  wstring_t out;
  ASSERT_EQ(Absolute(u"D:\\a\\.\\b\\..\\c", out), 0);
  EXPECT_EQ(Std(out), u"\\\\?\\D:\\a\\c");
  ASSERT_EQ(Absolute(u"D:\\.\\a", out), 0);
  EXPECT_EQ(Std(out), u"\\\\?\\D:\\a");
  // Paths with two leading separators are taken as they are, ".." and all.
  ASSERT_EQ(Absolute(u"\\\\srv\\share\\..\\x", out), 0);
  EXPECT_EQ(Std(out), u"\\\\srv\\share\\..\\x");
  ASSERT_EQ(Absolute(u"\\\\?\\C:\\a\\..", out), 0);
  EXPECT_EQ(Std(out), u"\\\\?\\C:\\a\\..");
}

TEST_F(FilesystemTest, AbsoluteOfRelativePathsStartsAtTheCurrentDirectory) {
  std::filesystem::create_directories(root_ / "work" / "bin");
  ASSERT_TRUE(platform::SetCurrentDirectoryW(u"\\work\\bin"));
  wstring_t current;
  ASSERT_EQ(GetCurrentDirectory(current), 0);
  EXPECT_EQ(Std(current), u"\\work\\bin");

  wstring_t out;
  ASSERT_EQ(Absolute(u"..\\log\\.\\x.txt", out), 0);
  EXPECT_EQ(Std(out), u"\\\\?\\\\work\\log\\x.txt");
  ASSERT_EQ(Absolute(u"..\\..\\..\\..\\x", out), 0);
  EXPECT_EQ(Std(out), u"\\\\?\\\\x");
  ASSERT_EQ(Absolute(u"state.json", out), 0);
  EXPECT_EQ(Std(out), u"\\\\?\\\\work\\bin\\state.json");

  // The result names the same place for the seam as the relative path did.
  Touch("work/log/x.txt");
  ASSERT_EQ(Absolute(u"..\\log\\x.txt", out), 0);
  EXPECT_EQ(Exists(out), 0);
}

TEST_F(FilesystemTest, ExistsTellsMissingFromFailing) {
  std::filesystem::create_directories(root_ / "empty");
  EXPECT_EQ(Exists(u"\\empty"), 0);
  EXPECT_EQ(Exists(u"\\empty\\missing.txt"), 1);          // file not found
  EXPECT_EQ(Exists(u"\\nowhere\\missing.txt"), 1);        // path not found
  EXPECT_EQ(static_cast<std::uint32_t>(Exists(u"\\bad<name")), 0x80010109u);  // passed on

  std::uint32_t attributes = 0;
  EXPECT_EQ(static_cast<std::uint32_t>(GetAttributes(u"\\nowhere\\x", attributes)), 0x80010103u);
  ASSERT_EQ(GetAttributes(u"\\empty", attributes), 0);
  EXPECT_NE(attributes & 0x10u, 0u);
}

TEST_F(FilesystemTest, RemoveAllRemovesATree) {
  Touch("tree/a.txt");
  Touch("tree/sub/b.txt");
  Touch("tree/sub/deeper/c.txt");
  std::filesystem::create_directories(root_ / "tree" / "sub" / "empty");
  Touch("tree/z.txt");
  EXPECT_EQ(RemoveAll(u"\\tree"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "tree"));
}

TEST_F(FilesystemTest, RemoveAllOfARelativePath) {
  Touch("work/data/x.txt");
  ASSERT_TRUE(platform::SetCurrentDirectoryW(u"\\work"));
  EXPECT_EQ(RemoveAll(u"data"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "work" / "data"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "work"));
}

TEST_F(FilesystemTest, RemoveAllNeverFollowsLinks) {
  Touch("target/keep.txt");
  Touch("target/inner/keep2.txt");
  // A link as the root of the removal: the link goes, the target stays whole.
  std::filesystem::create_directory_symlink(root_ / "target", root_ / "junction");
  EXPECT_EQ(RemoveAll(u"\\junction"), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(root_ / "junction"));
  // Links inside a tree (to a folder and to a file): removed, never entered.
  Touch("tree/own.txt");
  std::filesystem::create_directory_symlink(root_ / "target", root_ / "tree" / "dirlink");
  std::filesystem::create_symlink(root_ / "target" / "keep.txt", root_ / "tree" / "filelink");
  EXPECT_EQ(RemoveAll(u"\\tree"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "tree"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "target" / "keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "target" / "inner" / "keep2.txt"));
}

TEST_F(FilesystemTest, RemoveAllFailures) {
  EXPECT_EQ(static_cast<std::uint32_t>(RemoveAll(u"")), 0x80000046u);

  // A plain file is not a tree: the directory search fails and the file stays.
  Touch("plain.txt");
  EXPECT_LT(RemoveAll(u"\\plain.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ / "plain.txt"));

  EXPECT_EQ(static_cast<std::uint32_t>(RemoveAll(u"\\missing")), 0x80010103u);  // the search finds no folder

  // A file that cannot be deleted keeps its folder; the rest goes and the root's removal
  // reports why the tree stayed.
  Touch("tree/locked.txt");
  Touch("tree/other.txt");
  Touch("tree/sub/x.txt");
  ASSERT_TRUE(platform::SetFileAttributesW(u"\\tree\\locked.txt", 1));
  EXPECT_EQ(static_cast<std::uint32_t>(RemoveAll(u"\\tree")), 0x80070091u);  // directory not empty
  EXPECT_TRUE(std::filesystem::exists(root_ / "tree" / "locked.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "tree" / "other.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "tree" / "sub"));
}

}  // namespace
}  // namespace ulo::filesystem
