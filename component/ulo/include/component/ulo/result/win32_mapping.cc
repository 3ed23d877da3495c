/*
 * Converts Win32 error numbers and HRESULTs into result codes through two functions that call each
 * other: a Win32 value above 0xFFFF is passed on as an HRESULT, and a facility-7 HRESULT comes
 * back as its low 16 bits. That hand-back is at most 0xFFFF, so the mutual calls end after one
 * round trip. Known errors are found by binary search in a table sorted by error number.
 */
#include "component/ulo/result/win32_mapping.h"

#include <algorithm>
#include <array>

#include "component/ulo/result/result_code.h"

namespace ulo {
namespace {

struct Win32Mapping {
  std::uint32_t error;
  ResultCode result;
};

// Win32 errors that have a framework code of their own, sorted by error number.
constexpr std::array<Win32Mapping, 38> kWin32Mappings{{
    {0, result::kNoError},
    {1, result::kNotSupported},
    {2, result::kFileNotFound},
    {3, result::kPathNotFound},
    {5, result::kAccessDenied},
    {6, result::kInvalidHandle},
    {8, result::kOutOfMemory},
    {21, result::kNotReady},
    {24, result::kInvalidSize},
    {31, result::kUnspecifiedError},
    {32, result::kSharingViolation},
    {33, result::kSharingViolation},
    {50, result::kNotSupported},
    {53, result::kPathNotFound},
    {80, result::kAlreadyExists},
    {87, result::kInvalidArgument},
    {111, result::kBufferTooSmall},
    {112, result::kOutOfSpace},
    {122, result::kBufferTooSmall},
    {123, result::kInvalidPathName},
    {126, result::kModuleNotFound},
    {127, result::kSymbolNotFound},
    {160, result::kInvalidArgument},
    {183, result::kAlreadyExists},
    {193, result::kSystemImageBadFormat},
    {234, result::kBufferTooSmall},
    {267, result::kPathNotFound},
    {393, result::kCloudFileRequestAborted},
    {637, result::kSystemImageBadSignature},
    {995, result::kOperationCancelled},
    {1168, result::kNotFound},
    {1247, result::kAlreadyDone},
    {1347, result::kAnonymousLevelToken},
    {1413, result::kOutOfRange},
    {1450, result::kInsufficientResources},
    {1460, result::kOperationTimeout},
    {1630, result::kInvalidType},
    {14001, result::kSxsIsIncorrect},
}};

// Only error numbers must be unique; results may repeat, as 32 and 33 both map to
// kSharingViolation.
constexpr bool IsSortedByError() {
  for (std::size_t i = 1; i < kWin32Mappings.size(); ++i) {
    if (kWin32Mappings[i - 1].error >= kWin32Mappings[i].error) return false;
  }
  return true;
}
static_assert(IsSortedByError());

}  // namespace
ResultCode ResultFromWin32Error(std::uint32_t error) noexcept {
  // e.g. 0x80070002 goes to ResultFromHresult, which finds facility 7 and error 2 and returns
  // kFileNotFound.
  if (error > 0xFFFFu) {
    // Callers hand over whatever their API reported; values beyond the Win32 error range
    // are HRESULTs.
    return ResultFromHresult(static_cast<std::int32_t>(error));
  }
  const auto it = std::lower_bound(
      kWin32Mappings.begin(), kWin32Mappings.end(), error,
      [](const Win32Mapping& entry, std::uint32_t e) { return entry.error < e; });
  // Error 0 is in the table, so it gives kNoError rather than 0x80070000.
  if (it != kWin32Mappings.end() && it->error == error) return it->result;
  // e.g. error 4, absent from the table, becomes 0x80070004: bit 31 is set, so it is a failure.
  return static_cast<ResultCode>(0x80070000u | error);
}

ResultCode ResultFromHresult(std::int32_t hr) noexcept {
  // S_FALSE (1) also gives kNoError; the success kFalse is never produced here.
  if (hr >= 0) return result::kNoError;
  const auto value = static_cast<std::uint32_t>(hr);
  const std::uint32_t facility = (value >> 16) & 0x0FFFu;
  const std::uint32_t win32Error = value & 0xFFFFu;
  // A failing HRESULT must stay a failure: 0x80070000 carries Win32 error 0 ("success"),
  // which would otherwise turn a failure into success.
  if (facility == 7 && win32Error != 0) return ResultFromWin32Error(win32Error);
  // e.g. 0x80004005 has facility 0 and ends here.
  return result::kUnspecifiedPlatformError;
}

}  // namespace ulo
