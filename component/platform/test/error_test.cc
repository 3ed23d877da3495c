#include "platform/error.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(LastError, IsPerThread) {
  SetLastError(kErrorAccessDenied);
  Win32Error seen_by_other = 1234;
  std::thread([&] { seen_by_other = GetLastError(); }).join();
  EXPECT_EQ(seen_by_other, kErrorSuccess);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST(LastError, HResultFromWin32) {
  EXPECT_EQ(HResultFromWin32(0), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(HResultFromWin32(kErrorFileNotFound)), 0x80070002u);
}

}  // namespace
}  // namespace platform
