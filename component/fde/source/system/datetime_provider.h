#pragma once
// The time source the audit and authentication layers stamp their records with: the
// current UTC time broken down, month counted from 0.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "platform/system_info.h"

namespace fde::system {

struct DateTime {
  std::int32_t year = 1601;
  std::int32_t month = 0;  // January is 0
  std::int32_t day = 1;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t millisecond = 0;
  std::int32_t reserved = 0;  // always 0

  friend bool operator==(const DateTime&, const DateTime&) = default;
  // Field by field in declaration order, each compared as signed.
  friend bool operator<(const DateTime& a, const DateTime& b) noexcept {
    const std::int32_t left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond, a.reserved};
    const std::int32_t right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond, b.reserved};
    for (int i = 0; i < 8; ++i) {
      if (left[i] != right[i]) return left[i] < right[i];
    }
    return false;
  }
};

// The record for a broken-down system time (the day of the week is not used).
DateTime DateTimeFromSystemTime(const platform::SYSTEMTIME& time) noexcept;

class DatetimeProvider {
 public:
  virtual ~DatetimeProvider() = default;
  // Always 0.
  virtual ulo::ResultCode GetCurrentDateTime(DateTime& dateTime) noexcept;
};

// 0x8000004B when the provider cannot be allocated; writes no trace line.
ulo::ResultCode CreateDatetimeProvider(std::shared_ptr<DatetimeProvider>& provider) noexcept;

}  // namespace fde::system
