/*
 * Checks directory search through FindFirstFileW, FindFirstFileExW, FindNextFileW and FindClose on
 * a host folder used as the root. The Names helper runs a whole search, returning the names in the
 * order they came and the error that ended it, so each case compares the full listing. "." and
 * ".." come first, A.log comes before b.txt, and exact-name matches ignore case. A search that
 * matches nothing ends with ERROR_FILE_NOT_FOUND; a missing parent, a parent that is a file or one
 * above the root ends with ERROR_PATH_NOT_FOUND; a finished search ends with ERROR_NO_MORE_FILES.
 */
#include "platform/find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_root_fixture.h"
#include "platform/file.h"

namespace platform {
namespace {

class FindTest : public testing::HostRootTest {
 protected:
  // Every name a search returns, in order; the error that ended it.
  std::vector<std::u16string> Names(const char16_t* pattern, Win32Error& end) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern, &data);
    // A failed first call yields no names, only its own error.
    if (search == INVALID_HANDLE_VALUE) {
      end = GetLastError();
      return names;
    }
    do {
      names.emplace_back(data.cFileName);
    } while (FindNextFileW(search, &data));
    // FindNextFileW returns false both at the end and on failure, so the last error tells the two
    // apart.
    end = GetLastError();
    EXPECT_TRUE(FindClose(search));
    return names;
  }
};

TEST_F(FindTest, ListsDotEntriesFilesAndFolders) {
  MakeFile("dir/b.txt", "12345");
  MakeFile("dir/A.log");
  MakeFolder("dir/sub");
  Win32Error end = 0;
  const auto names = Names(u"\\dir\\*", end);
  EXPECT_EQ(end, ERROR_NO_MORE_FILES);
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"A.log", u"b.txt", u"sub"}));

  WIN32_FIND_DATAW data;
  // An exact name in another case finds the file and reports its stored spelling, b.txt, with its
  // 5-byte size.
  HANDLE search = FindFirstFileExW(u"\\dir\\B.TXT", FindExInfoStandard, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"b.txt");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(search);
}

TEST_F(FindTest, EmptyFolderStillHasDotEntries) {
  MakeFolder("empty");
  Win32Error end = 0;
  EXPECT_EQ(Names(u"\\empty\\*", end), (std::vector<std::u16string>{u".", u".."}));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(u"\\empty\\*", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // The first entry is ".", whose attributes are exactly the directory bit.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(search);
}

TEST_F(FindTest, PatternsAndFailures) {
  MakeFile("p/report.txt");
  MakeFile("p/report.log");
  MakeFile("p/noext");
  struct Case {
    const char16_t* pattern;
    std::vector<std::u16string> names;
    Win32Error end;
  } const cases[] = {
      {u"\\p\\*.txt", {u"report.txt"}, ERROR_NO_MORE_FILES},
      {u"\\p\\report.???", {u"report.log", u"report.txt"}, ERROR_NO_MORE_FILES},
      {u"\\p\\*.*", {u".", u"..", u"noext", u"report.log", u"report.txt"}, ERROR_NO_MORE_FILES},
      {u"\\p\\*.bin", {}, ERROR_FILE_NOT_FOUND},
      {u"\\missing\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"\\p\\noext\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"\\..\\*", {}, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    Win32Error end = 0;
    EXPECT_EQ(Names(c.pattern, end), c.names);
    EXPECT_EQ(end, c.end);
  }
  // Closing an invalid handle fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform
