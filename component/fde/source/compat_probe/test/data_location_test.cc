// The data folder read back from the state file is trusted only when it names the folder
// under ProgramData itself; every other spelling falls back to that folder.
#include <gtest/gtest.h>

#include "compat_probe/source/data_location.h"

namespace {

TEST(DataLocationTest, OnlyTheDataFolderItselfMatches) {
  const ulo::types::wstring_t expected(u"C:\\ProgramData\\compat_probe");
  const struct {
    const char16_t* stored;
    bool matches;
  } cases[] = {
      {u"C:\\ProgramData\\compat_probe", true},
      {u"c:\\PROGRAMDATA\\Compat_Probe", true},
      {u"C:\\ProgramData\\compat_probe\\", true},
      {u"C:/ProgramData//compat_probe/", true},
      {u"C:\\Windows", false},
      {u"C:\\", false},
      {u"C:", false},
      {u"", false},
      {u"C:\\ProgramData", false},
      {u"C:\\ProgramData\\compat_probe2", false},
      {u"C:\\ProgramData\\compat_probe\\sub", false},
      {u"C:\\ProgramData\\compat_probe\\..", false},
      {u"C:\\ProgramData\\x\\..\\compat_probe", false},
      {u"C:\\ProgramData\\.\\compat_probe", false},
      {u"D:\\ProgramData\\compat_probe", false},
      {u"\\\\?\\C:\\ProgramData\\compat_probe", false},
      {u"\\\\.\\C:\\ProgramData\\compat_probe", false},
      {u"\\\\server\\share\\ProgramData\\compat_probe", false},
      {u"\\ProgramData\\compat_probe", false},
      {u"ProgramData\\compat_probe", false},
      {u"C:ProgramData\\compat_probe", false},
      // A drive letter followed by anything but ':' is no drive path.
      {u"C|\\ProgramData\\compat_probe", false},
      {u"C/\\ProgramData\\compat_probe", false},
  };
  for (const auto& c : cases) {
    const ulo::types::wstring_t stored(c.stored);
    EXPECT_EQ(NamesDataFolder(stored, expected), c.matches) << std::string(c.stored, c.stored + stored.size());
  }
  // A NUL inside the stored text ends nothing here.
  const char16_t withNul[] = u"C:\\ProgramData\\compat_probe\0\\..";
  EXPECT_FALSE(NamesDataFolder(ulo::types::wstring_t(withNul, withNul + sizeof(withNul) / 2 - 1), expected));
}

}  // namespace
