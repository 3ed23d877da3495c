#pragma once
// Conversions between FILETIME values and broken-down SYSTEMTIME, with the validation and
// failure of the Windows calls of the same names: a failure sets the calling thread's last
// error to ERROR_INVALID_PARAMETER and returns false.

#include <cstdint>

#include "platform/system_info.h"

namespace ulo::datetime::calendar {

// 100-nanosecond units since 1601-01-01 00:00 UTC.
inline constexpr std::uint64_t kUnitsPerMillisecond = 10000;
inline constexpr std::uint64_t kUnitsPerSecond = 10000000;
inline constexpr std::uint64_t kUnitsPerMinute = 600000000;
inline constexpr std::uint64_t kUnitsPerDay = 864000000000;

// Fails for values at or above 0x8000000000000000. Fills the weekday (0 Sunday).
bool FileTimeToSystemTime(std::uint64_t file_time, platform::SYSTEMTIME* out) noexcept;
// Fails for a year outside 1601..30827 or a field out of its range; the weekday is ignored.
bool SystemTimeToFileTime(const platform::SYSTEMTIME& time, std::uint64_t* out) noexcept;

}  // namespace ulo::datetime::calendar
