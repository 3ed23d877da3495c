/*
 * Checks the environment and time functions against Windows conventions. Variable names match
 * whatever their case. Getters return the size they need, terminator included, when the buffer is
 * too small. Expansion copies unknown or unterminated percent names as written. File times count
 * 100-nanosecond ticks from 1601.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/time.h"

namespace platform {
namespace {

TEST(Environment, GetSetWithTheBufferProtocol) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"SEAM_TEST_VALUE", u"abc"));
  char16_t small[3];
  EXPECT_EQ(GetEnvironmentVariableW(u"seam_test_value", small, 3), 4u);  // needs 4 with terminator
  char16_t buffer[8];
  // On success the count leaves out the terminator, so the same value reads 3 here where the short
  // buffer gave 4; a caller tells the two apart by comparing with the size it passed.
  EXPECT_EQ(GetEnvironmentVariableW(u"Seam_Test_Value", buffer, 8), 3u);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // A null value deletes the variable; after that the getter returns 0 and sets
  // ERROR_ENVVAR_NOT_FOUND.
  ASSERT_TRUE(SetEnvironmentVariableW(u"seam_test_value", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"SEAM_TEST_VALUE", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  // A name containing '=' is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Environment, ExpandsKnownNamesAndKeepsUnknownOnes) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"SEAM_DIR", u"C:\\ProgramData"));
  // The rows cover a lone % that starts no name, an empty %% pair and a trailing name with no
  // closing %, and each of these is copied unchanged.
  struct Case {
    const char16_t* input;
    const char16_t* expanded;
  } const cases[] = {
      {u"%SEAM_DIR%\\x", u"C:\\ProgramData\\x"},
      {u"%seam_dir%%SEAM_DIR%", u"C:\\ProgramDataC:\\ProgramData"},
      {u"%SEAM_UNKNOWN%\\x", u"%SEAM_UNKNOWN%\\x"},
      {u"100% %SEAM_DIR%", u"100% C:\\ProgramData"},
      {u"%%", u"%%"},
      {u"tail %SEAM_DIR", u"tail %SEAM_DIR"},
  };
  for (const Case& c : cases) {
    const std::u16string expected(c.expanded);
    char16_t buffer[128];
    // The return counts the terminator: "%SEAM_DIR%\\x" expands to the 16 characters of
    // C:\ProgramData\x, so it returns 17.
    EXPECT_EQ(ExpandEnvironmentStringsW(c.input, buffer, 128), expected.size() + 1);
    EXPECT_EQ(std::u16string(buffer), expected);
    // A null buffer with size 0 only measures and returns the same count.
    EXPECT_EQ(ExpandEnvironmentStringsW(c.input, nullptr, 0), expected.size() + 1);
  }
  // Deletes the variable so later tests in the same process do not see it.
  SetEnvironmentVariableW(u"SEAM_DIR", nullptr);
}

TEST(Time, FileTimeCountsFrom1601) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME splits the 64-bit tick count into two halves; the high half is shifted up 32 bits and
  // joined with the low one.
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  EXPECT_GT(ticks, 132223104000000000ull);  // 2020-01-01
  EXPECT_LT(ticks, 159725088000000000ull);  // 2107-02-25
  const std::uint64_t before = GetTickCount64();
  Sleep(1);
  // The tick count only has to not go backwards; Sleep(1) need not move it, so equal values pass.
  EXPECT_GE(GetTickCount64(), before);
}

}  // namespace
}  // namespace platform
