// The names check every reader of "areas_info.json" applies. The stream's tests run the
// hostile names through it; here the folder's own spellings that its readers pass.

#include "drivers/facade/source/precheck/area_file_names.h"

#include <gtest/gtest.h>

namespace fde::drivers {
namespace {

TEST(AreaFileNames, TheFolderWithOrWithoutItsTrailingBackslash) {
  for (const char16_t* folder : {u"C:\\ProgramData\\Precheck", u"C:\\ProgramData\\Precheck\\"}) {
    EXPECT_TRUE(IsAreaFileInDataFolder(folder, u"C:\\ProgramData\\Precheck\\x.bin"));
    EXPECT_TRUE(IsAreaFileInDataFolder(folder, u"C:\\PROGRAMDATA\\PRECHECK\\areas_info.json.bin"));
    EXPECT_FALSE(IsAreaFileInDataFolder(folder, u"C:\\ProgramData\\Precheck\\\\x.bin"));
    EXPECT_FALSE(IsAreaFileInDataFolder(folder, u"C:\\ProgramData\\Precheck\\areas_info.json"));
    EXPECT_FALSE(IsAreaFileInDataFolder(folder, u"C:\\ProgramData\\Precheck\\areas_info.json.tmp "));
    EXPECT_FALSE(IsAreaFileInDataFolder(folder, u"C:\\ProgramData\\Precheck"));
  }
}

}  // namespace
}  // namespace fde::drivers
