/*
 * Wraps the calendar conversions in throwing forms and works out the local time of a UTC file
 * time. UtcToLocalSystemTime takes the UTC year and gets that year's zone rules. BiasForInstant
 * then uses TransitionLocalInstant to turn the daylight and standard transition rules into UTC
 * instants, picks the bias that applies, and the caller subtracts it. Every failure ends in
 * ThrowTimeError, which builds a TimeSystemError from the thread's last error, a message and a
 * fixed source position.
 */
#include "component/ulo/system/datetime/windows/datetime.h"

#include <cstdio>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/system/datetime/windows/calendar.h"
#include "component/ulo/text/narrow_to_utf16.h"
#include "platform/error.h"
#include "platform/time.h"

namespace ulo::datetime {
namespace {

constexpr const char* kSourceFile = "component\\ulo\\include\\component\\ulo\\system\\datetime\\windows/datetime";
constexpr std::int32_t kSystemTimeToFileTimeLine = 71;
constexpr std::int32_t kFileTimeToSystemTimeLine = 78;
constexpr std::int32_t kNoTimeZoneLine = 251;

[[noreturn]] void ThrowTimeError(const char* message, std::int32_t line) {
  // The last error is read first so that the code still reflects the call that failed.
  const ResultCode code = ResultFromWin32Error(platform::GetLastError());
  throw TimeSystemError(code, text::NarrowToUtf16String(message), kSourceFile, line);
}

std::uint32_t WeekdayOf(const platform::SYSTEMTIME& date) {
  // The weekday comes from a round trip through a file time; a date outside the calendar's range
  // throws.
  return FileTimeToSystemTime(SystemTimeToFileTime(date)).wDayOfWeek;
}

// Gives a non-negative remainder: Modulo7(-3) is 4, where -3 % 7 would be -3.
std::int64_t Modulo7(std::int64_t value) { return ((value % 7) + 7) % 7; }

}  // namespace

std::uint64_t GetSystemTimeAsFileTime() noexcept {
  platform::FILETIME now;
  platform::GetSystemTimeAsFileTime(&now);
  // FILETIME carries the count in two 32-bit halves.
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

platform::SYSTEMTIME FileTimeToSystemTime(std::uint64_t file_time) {
  platform::SYSTEMTIME out{};
  if (!calendar::FileTimeToSystemTime(file_time, &out)) {
    char message[96];
    // The buffer bounds the message; snprintf cuts off whatever does not fit.
    std::snprintf(message, sizeof(message), "Cannot convert a file time to system time format: %llu",
                  static_cast<unsigned long long>(file_time));
    ThrowTimeError(message, kFileTimeToSystemTimeLine);
  }
  return out;
}

std::uint64_t SystemTimeToFileTime(const platform::SYSTEMTIME& time) {
  std::uint64_t out = 0;
  if (!calendar::SystemTimeToFileTime(time, &out)) {
    char message[96];
    std::snprintf(message, sizeof(message), "Cannot convert system time to file time: %04u-%02u-%02u %02u:%02u:%02u.%03u",
                  time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    ThrowTimeError(message, kSystemTimeToFileTimeLine);
  }
  return out;
}

std::uint32_t DaysInMonth(std::uint32_t month_index, std::uint32_t year) noexcept {
  // month_index is zero-based: 1 is February, and 3, 5, 8 and 10 are April, June, September and
  // November.
  switch (month_index) {
    case 1: return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 29 : 28;
    case 3: case 5: case 8: case 10: return 30;
    default: return month_index > 11 ? 0 : 31;
  }
}

std::int32_t GetTimeZoneInformationForYear(std::uint16_t year, platform::TIME_ZONE_INFORMATION& info) {
  // The seam offers the per-year query on every system it runs on, so there is no
  // availability check to cache here.
  if (platform::GetTimeZoneInformationForYear(year, nullptr, &info)) {
    // If the per-year rules set both transition months, the zone uses daylight saving; otherwise
    // the year has none and the id is unknown.
    return info.DaylightDate.wMonth != 0 && info.StandardDate.wMonth != 0 ? kZoneIdDaylight : kZoneIdUnknown;
  }
  // Falls back to the current rules and passes their id through.
  const std::uint32_t id = platform::GetTimeZoneInformation(&info);
  if (id != platform::TIME_ZONE_ID_INVALID) return static_cast<std::int32_t>(id);
  return kZoneIdInvalid;
}

std::uint64_t TransitionLocalInstant(const platform::SYSTEMTIME& rule, std::uint16_t year) {
  platform::SYSTEMTIME date{};
  date.wYear = year;
  date.wMonth = rule.wMonth;
  date.wHour = rule.wHour;
  date.wMinute = rule.wMinute;
  // The nth occurrence of a weekday is the first match from day 1 plus 7 for each further week.
  // Example: the second Sunday (0) of a March whose 1st is a Friday (5) is 1 + Modulo7(0 - 5) + 7
  // = 10.
  if (rule.wDay >= 1 && rule.wDay <= 4) {
    date.wDay = 1;
    const std::int64_t first_weekday = WeekdayOf(date);
    date.wDay = static_cast<std::uint16_t>(1 + Modulo7(rule.wDayOfWeek - first_weekday) + 7 * (rule.wDay - 1));
  } else {
    // Occurrence 5 (and above) is the last such weekday of the month.
    const std::uint32_t last = DaysInMonth(rule.wMonth - 1u, year);
    date.wDay = static_cast<std::uint16_t>(last);
    const std::int64_t last_weekday = WeekdayOf(date);
    // Example: the last Sunday of an October whose 31st is a Thursday (4) is 31 - 4 = 27.
    date.wDay = static_cast<std::uint16_t>(last - Modulo7(last_weekday - rule.wDayOfWeek));
  }
  // Seconds and milliseconds stay zero from the value-initialised date.
  return SystemTimeToFileTime(date);
}

std::int64_t BiasForInstant(std::uint64_t utc, std::uint16_t year, std::int32_t zone_id,
                            const platform::TIME_ZONE_INFORMATION& info, bool& daylight) {
  daylight = false;
  // With no daylight saving, the base bias alone applies and daylight stays false.
  if (zone_id == kZoneIdUnknown) return info.Bias;
  if (zone_id != kZoneIdStandard && zone_id != kZoneIdDaylight) {
    // Any id other than 0, 1 or 2, such as -1 from a failed query, throws.
    ThrowTimeError("Cannot get timezone information", kNoTimeZoneLine);
  }
  const auto minute = static_cast<std::int64_t>(calendar::kUnitsPerMinute);
  // The daylight start is read on the standard clock and the standard start on the daylight clock,
  // so each adds its own bias to reach UTC. Example: Bias 300, StandardBias 0 and DaylightBias
  // -60, with both rules at 02:00, give 07:00 and 06:00 UTC.
  const std::int64_t daylight_start = static_cast<std::int64_t>(TransitionLocalInstant(info.DaylightDate, year)) +
                                      (static_cast<std::int64_t>(info.Bias) + info.StandardBias) * minute;
  const std::int64_t standard_start = static_cast<std::int64_t>(TransitionLocalInstant(info.StandardDate, year)) +
                                      (static_cast<std::int64_t>(info.Bias) + info.DaylightBias) * minute;
  const auto t = static_cast<std::int64_t>(utc);
  // If daylight time starts first in the year, it covers one interval; otherwise it wraps around
  // the new year.
  if (daylight_start <= standard_start) {
    daylight = daylight_start <= t && t < standard_start;  // northern pattern
  } else {
    daylight = t >= daylight_start || t < standard_start;  // southern pattern
  }
  return static_cast<std::int64_t>(info.Bias) + (daylight ? info.DaylightBias : info.StandardBias);
}

void UtcToLocalSystemTime(std::uint64_t utc, std::int32_t zone_id, const platform::TIME_ZONE_INFORMATION& info,
                          platform::SYSTEMTIME& local, bool& daylight) {
  // The rules are chosen by the UTC year of the instant, not the local year.
  const std::uint16_t year = FileTimeToSystemTime(utc).wYear;
  const std::int64_t bias = BiasForInstant(utc, year, zone_id, info, daylight);
  // UTC = local + bias, so local = utc - bias minutes; a bias of 240 turns 12:00 UTC into 08:00.
  const auto local_time =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(utc) - bias * static_cast<std::int64_t>(calendar::kUnitsPerMinute));
  local = FileTimeToSystemTime(local_time);
}

void UtcToLocalSystemTime(std::uint64_t utc, platform::SYSTEMTIME& local, bool& daylight) {
  const std::uint16_t year = FileTimeToSystemTime(utc).wYear;
  platform::TIME_ZONE_INFORMATION info{};
  const std::int32_t zone_id = GetTimeZoneInformationForYear(year, info);
  // Same steps as the overload above, but with the machine's rules fetched for that year.
  const std::int64_t bias = BiasForInstant(utc, year, zone_id, info, daylight);
  const auto local_time =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(utc) - bias * static_cast<std::int64_t>(calendar::kUnitsPerMinute));
  local = FileTimeToSystemTime(local_time);
}

}  // namespace ulo::datetime
