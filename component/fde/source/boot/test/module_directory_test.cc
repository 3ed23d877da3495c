// The program's folder from its module path.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/module_directory.h"
#include "component/ulo/result/win32_mapping.h"
#include "platform/error.h"

namespace fde::boot {
namespace {

// Per the table, the parent is everything before the last separator, where either '\\' or '/'
// counts. A drive root keeps its backslash, and a bare file name gives an empty parent.
TEST(ModuleDirectoryTest, ParentOfTheModulePath) {
  struct Case {
    std::u16string path;
    std::u16string parent;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\probe\\compat_probe.exe", u"C:\\Program Files\\probe"},
      {u"C:\\compat_probe.exe", u"C:\\"},  // a drive root keeps its separator
      {u"C:compat_probe.exe", u"C:"},
      {u"compat_probe.exe", u""},
      {u"\\opt/probe/compat_probe", u"\\opt/probe"},
  };
  for (const Case& c : cases) {
    // The path is passed as a pointer and a length, not as a terminated string.
    const ulo::types::wstring_t parent = ParentOfModulePath(c.path.c_str(), c.path.size());
    EXPECT_EQ(std::u16string(parent.c_str()), c.parent) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(ModuleDirectoryTest, TheRunningProgramHasAFolder) {
  ulo::types::wstring_t directory(u"unchanged");
  ASSERT_EQ(GetModuleDirectory(directory), 0);
  EXPECT_FALSE(directory.empty());
  // The folder comes back without a trailing backslash.
  EXPECT_NE(directory[directory.size() - 1], u'\\');
}

// An injected getter that always fills the whole buffer makes GetModuleDirectory retry with a
// doubled size. It tries 260, 520, 1040, 2080 and 4160, then gives up with the insufficient-buffer
// code and leaves the output untouched.
TEST(ModuleDirectoryTest, APathCutInEveryAttemptIsAFailure) {
  // Static so the capture-free lambda can record into it. The clear() call resets it if the test
  // runs again in the same process.
  static std::vector<std::uint32_t> sizes;
  sizes.clear();
  ulo::types::wstring_t directory(u"unchanged");
  const auto alwaysCut = [](char16_t* buffer, std::uint32_t size) -> std::uint32_t {
    sizes.push_back(size);
    std::fill(buffer, buffer + size - 1, u'a');
    buffer[size - 1] = 0;
    platform::SetLastError(platform::ERROR_INSUFFICIENT_BUFFER);
    return size;
  };
  EXPECT_EQ(GetModuleDirectory(directory, alwaysCut), ulo::ResultFromWin32Error(platform::ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{260, 520, 1040, 2080, 4160}));
  EXPECT_EQ(std::u16string(directory.c_str()), u"unchanged");

  // A getter that returns zero makes the last error the result, mapped here to kPathNotFound.
  const auto fails = [](char16_t*, std::uint32_t) -> std::uint32_t {
    platform::SetLastError(platform::ERROR_PATH_NOT_FOUND);
    return 0;
  };
  EXPECT_EQ(GetModuleDirectory(directory, fails), ulo::result::kPathNotFound);
}

}  // namespace
}  // namespace fde::boot
