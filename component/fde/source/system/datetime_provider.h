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
