/*
 * Checks that the last-error value is kept per thread, so a new thread starts at ERROR_SUCCESS
 * whatever this thread set. Also checks that HRESULT_FROM_WIN32 maps 0 to 0 and
 * ERROR_FILE_NOT_FOUND to 0x80070002.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  Win32Error seen_by_other = 1234;
  std::thread([&] { seen_by_other = GetLastError(); }).join();
  EXPECT_EQ(seen_by_other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, HRESULT_FROM_WIN32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(0), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
}

}  // namespace
}  // namespace platform
