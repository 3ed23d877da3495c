/*
 * Converts between 100-nanosecond counts since 1601-01-01 and calendar fields, using day counts
 * relative to 1970-01-01. A file time is split into whole days, which the civil-day routines turn
 * into a proleptic Gregorian date, and a remainder, which gives the time of day. The reverse path
 * checks every field first. Invalid input goes through Fail, which sets the last error and returns
 * false.
 */
#include "component/ulo/system/datetime/windows/calendar.h"

#include "platform/error.h"

namespace ulo::datetime::calendar {
namespace {

bool IsLeap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::uint32_t MonthLength(std::uint32_t month, std::int64_t year) {
  static constexpr std::uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Valid only for months 1..12, so callers check the month before asking. February 2000 gives 29
  // and February 1900 gives 28.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's civil-day algorithm).
std::int64_t DaysFromCivil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  // Years here start in March, so February is the last month: 1970-01-01 counts as day 306 of year
  // 1969, and the result is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, std::uint32_t* m, std::uint32_t* d) {
  z += 719468;
  // Floor division keeps negative day counts in the right 400-year era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Day offset of the file-time epoch; day 0 of a file time is this date.
const std::int64_t kEpochDays = DaysFromCivil(1601, 1, 1);  // 1601-01-01 was a Monday

bool Fail() noexcept {
  platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

bool FileTimeToSystemTime(std::uint64_t file_time, platform::SYSTEMTIME* out) noexcept {
  // Values with the top bit set are refused; anything below that divides into a day count that
  // fits in int64.
  if (file_time >= 0x8000000000000000ull) return Fail();
  const std::int64_t days = static_cast<std::int64_t>(file_time / kUnitsPerDay);
  std::uint64_t rest = file_time % kUnitsPerDay;
  std::int64_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  CivilFromDays(kEpochDays + days, &year, &month, &day);
  out->wYear = static_cast<std::uint16_t>(year);
  out->wMonth = static_cast<std::uint16_t>(month);
  out->wDay = static_cast<std::uint16_t>(day);
  // Day 0 is a Monday, so (0 + 1) % 7 = 1; day 6 gives 0, which is Sunday.
  out->wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);
  // Example: file_time = kUnitsPerDay + 36000000000 gives 1601-01-02, a Tuesday, at 01:00:00.000.
  out->wHour = static_cast<std::uint16_t>(rest / (60 * kUnitsPerMinute));
  rest %= 60 * kUnitsPerMinute;
  out->wMinute = static_cast<std::uint16_t>(rest / kUnitsPerMinute);
  rest %= kUnitsPerMinute;
  out->wSecond = static_cast<std::uint16_t>(rest / kUnitsPerSecond);
  rest %= kUnitsPerSecond;
  out->wMilliseconds = static_cast<std::uint16_t>(rest / kUnitsPerMillisecond);
  return true;
}

bool SystemTimeToFileTime(const platform::SYSTEMTIME& t, std::uint64_t* out) noexcept {
  // The month is checked before the day because MonthLength indexes its table by month.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > MonthLength(t.wMonth, t.wYear) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      t.wMilliseconds > 999) {
    return Fail();
  }
  // The result is never negative because the year is at least 1601.
  const auto days = static_cast<std::uint64_t>(DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kEpochDays);
  *out = days * kUnitsPerDay + t.wHour * 60 * kUnitsPerMinute + t.wMinute * kUnitsPerMinute +
         t.wSecond * kUnitsPerSecond + t.wMilliseconds * kUnitsPerMillisecond;
  return true;
}

}  // namespace ulo::datetime::calendar
