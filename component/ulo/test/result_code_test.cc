/*
 * Samples the result-code text lookup and the Win32 and HRESULT mappings: known codes, gaps and
 * codes from other ranges, and how errors outside the mapping table are carried.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "component/ulo/result/result_text.h"
#include "component/ulo/result/win32_mapping.h"
#include "platform/error.h"

namespace ulo {
namespace {

// Turns a raw 32-bit value into a ResultCode so the hex literals can be compared directly.
constexpr ResultCode Code(std::uint32_t value) { return static_cast<ResultCode>(value); }

TEST(ResultCodeText, KnownAndUnknownCodes) {
  const struct {
    std::uint32_t code;
    std::string_view text;
  } cases[] = {
      {0x00000000u, "No error"},
      {0x00000001u, "False"},
      {0x80000001u, "Interface not supported"},
      {0x8000004Bu, "Unspecified error"},
      {0x80000313u, "DateTime syntax error"},
      {0x80010100u, "Unspecified platform error"},
      {0x80010110u, "Cannot open an anonymous level security token"},
      {0x80010118u, "System shutdown in progress"},
      // Gaps in the framework range, a positive code of facility 1, a code of the
      // disk-encryption layers, a mapped Win32 error and a code just past the table.
      {0x80000003u, "Unknown result code"},
      {0x00010100u, "Unknown result code"},
      {0xA0220007u, "Unknown result code"},
      {0x80070005u, "Unknown result code"},
      {0x80010119u, "Unknown result code"},
      {0x00000002u, "Unknown result code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string_view text = GetResultCodeText(Code(c.code));
    EXPECT_EQ(text, c.text);
    // The view must end at a terminator, so callers can pass its data() on as a C string.
    EXPECT_EQ(text.data()[text.size()], '\0');
  }
}

TEST(ResultFromWin32Error, MapsTableEntriesAndFallsBackToFacility7) {
  const struct {
    std::uint32_t error;
    std::uint32_t result;
  } cases[] = {
      {0, 0},
      {platform::ERROR_ACCESS_DENIED, 0x80000045u},
      {platform::ERROR_FILE_NOT_FOUND, 0x80010102u},
      {platform::ERROR_PATH_NOT_FOUND, 0x80010103u},
      {33, 0x80010104u},
      {14001, 0x80010108u},
      {1223, 0x800704C7u},
      {4, 0x80070004u},
      {0xFFFF, 0x8007FFFFu},
      // Above 0xFFFF the value is an HRESULT.
      {0x80070005u, 0x80000045u},
      {0x800704C7u, 0x800704C7u},
      {0x80040154u, 0x80010100u},
      {0x00010000u, 0},
  };
  // Unmapped errors keep their number under facility 7: 1223 is 0x4C7, giving 0x800704C7; an
  // HRESULT of another facility such as 0x80040154 becomes the unspecified platform error, and the
  // success value 0x00010000 becomes 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ResultFromWin32Error(c.error), Code(c.result));
  }
}

TEST(ResultFromHresult, SuccessIsZeroAndFailuresStayFailures) {
  EXPECT_EQ(ResultFromHresult(platform::S_OK), 0);
  // S_FALSE also maps to 0 rather than to the "False" code 1.
  EXPECT_EQ(ResultFromHresult(platform::S_FALSE), 0);
  // E_ACCESSDENIED carries Win32 error 5 and so takes the table's "Access denied" code.
  EXPECT_EQ(ResultFromHresult(platform::E_ACCESSDENIED), Code(0x80000045u));
  // E_OUTOFMEMORY carries Win32 error 14, which the table does not map, so it keeps its facility-7
  // form.
  EXPECT_EQ(ResultFromHresult(platform::E_OUTOFMEMORY), Code(0x8007000Eu));
  EXPECT_EQ(ResultFromHresult(platform::E_FAIL), Code(0x80010100u));
  // Facility 7 with Win32 error 0 is still a failure, never "No error".
  EXPECT_EQ(ResultFromHresult(Code(0x80070000u)), Code(0x80010100u));
}

}  // namespace
}  // namespace ulo
