#include "boot/vfs/fatfs_result.h"

#include <gtest/gtest.h>

namespace fde::boot::vfs {
namespace {

TEST(FatFsResultTest, MappingTable) {
  const std::uint32_t expected[] = {
      0x00000000,  // FR_OK
      0x80000059,  // FR_DISK_ERR
      0x80000073,  // FR_INT_ERR
      0x80000063,  // FR_NOT_READY
      0x8000004C,  // FR_NO_FILE
      0x8000004C,  // FR_NO_PATH
      0x80000046,  // FR_INVALID_NAME
      0x80000045,  // FR_DENIED
      0x8000004D,  // FR_EXIST
      0x8000005D,  // FR_INVALID_OBJECT
      0x80000045,  // FR_WRITE_PROTECTED
      0x80000046,  // FR_INVALID_DRIVE
      0x80000062,  // FR_NOT_ENABLED
      0x8000006B,  // FR_NO_FILESYSTEM
      0x80000046,  // FR_MKFS_ABORTED
      0x80000221,  // FR_TIMEOUT
      0x80000045,  // FR_LOCKED
      0x80000041,  // FR_NOT_ENOUGH_CORE
      0x80000041,  // FR_TOO_MANY_OPEN_FILES
      0x80000046,  // FR_INVALID_PARAMETER
      0x80000040,  // outside the table
      0x80000040,
  };
  for (int kit = 0; kit < static_cast<int>(std::size(expected)); ++kit) {
    EXPECT_EQ(static_cast<std::uint32_t>(MapFatFsResult(static_cast<platform::fatfs::FRESULT>(kit))), expected[kit])
        << "kit code " << kit;
  }
  EXPECT_EQ(static_cast<std::uint32_t>(MapFatFsResult(static_cast<platform::fatfs::FRESULT>(-1))), 0x80000040u);
}

}  // namespace
}  // namespace fde::boot::vfs
