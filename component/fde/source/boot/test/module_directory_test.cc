// The program's folder from its module path.

#include <gtest/gtest.h>

#include <string>

#include "boot/module_directory.h"

namespace fde::boot {
namespace {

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
    const ulo::types::wstring_t parent = ParentOfModulePath(c.path.c_str(), c.path.size());
    EXPECT_EQ(std::u16string(parent.c_str()), c.parent) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(ModuleDirectoryTest, TheRunningProgramHasAFolder) {
  ulo::types::wstring_t directory(u"unchanged");
  ASSERT_EQ(GetModuleDirectory(directory), 0);
  EXPECT_FALSE(directory.empty());
  EXPECT_NE(directory[directory.size() - 1], u'\\');
}

}  // namespace
}  // namespace fde::boot
