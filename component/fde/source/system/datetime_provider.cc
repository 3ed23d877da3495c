/*
 * Returns the current UTC time as a DateTime record. DateTimeFromSystemTime copies a broken-down
 * SYSTEMTIME field by field. GetCurrentDateTime reads the system clock as a FILETIME, breaks it
 * down with the calendar helper, and returns that record.
 */
#include "system/datetime_provider.h"

#include <new>

#include "component/ulo/system/datetime/windows/calendar.h"
#include "platform/time.h"

namespace fde::system {

DateTime DateTimeFromSystemTime(const platform::SYSTEMTIME& time) noexcept {
  DateTime result;
  result.year = time.wYear;
  // SYSTEMTIME counts months from 1 and DateTime from 0, so March (3) becomes 2.
  result.month = static_cast<std::int32_t>(time.wMonth) - 1;
  result.day = time.wDay;
  result.hour = time.wHour;
  result.minute = time.wMinute;
  result.second = time.wSecond;
  result.millisecond = time.wMilliseconds;
  // The record's last field is fixed at 0, so records differ only in their time fields when
  // compared.
  result.reserved = 0;
  return result;
}

ulo::ResultCode DatetimeProvider::GetCurrentDateTime(DateTime& dateTime) noexcept {
  // GetSystemTime: the system clock as a FILETIME, broken down in UTC.
  platform::FILETIME now{};
  platform::GetSystemTimeAsFileTime(&now);
  platform::SYSTEMTIME broken{};
  // The two 32-bit halves of the FILETIME join into one count of 100-nanosecond units, high half
  // first.
  const std::uint64_t units = static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  ulo::datetime::calendar::FileTimeToSystemTime(units, &broken);
  dateTime = DateTimeFromSystemTime(broken);
  return 0;
}

ulo::ResultCode CreateDatetimeProvider(std::shared_ptr<DatetimeProvider>& provider) noexcept {
  try {
    provider = std::make_shared<DatetimeProvider>();
    return 0;
  } catch (...) {
    // Any exception from the allocation or the constructor ends up as this single code.
    return ulo::result::kUnspecifiedError;
  }
}

}  // namespace fde::system
