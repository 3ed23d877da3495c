#pragma once
// Local wall-clock time of a UTC instant, decided with the time-zone rules of that
// instant's year (not the rules in force now), so a time stamp is right for the moment it
// describes. Failures throw ulo::datetime::TimeSystemError.

#include <cstdint>

#include "component/ulo/exception/exception.h"
#include "platform/system_info.h"

namespace ulo::datetime {

inline constexpr std::int32_t kZoneIdUnknown = 0;   // no daylight saving
inline constexpr std::int32_t kZoneIdStandard = 1;
inline constexpr std::int32_t kZoneIdDaylight = 2;
inline constexpr std::int32_t kZoneIdInvalid = -1;

// The current UTC time as a file time (100-nanosecond units since 1601-01-01).
std::uint64_t GetSystemTimeAsFileTime() noexcept;

// Throwing wrappers of the calendar conversions.
platform::SYSTEMTIME FileTimeToSystemTime(std::uint64_t file_time);
std::uint64_t SystemTimeToFileTime(const platform::SYSTEMTIME& time);

// 28/29, 30 or 31 days for month index 0..11; 0 for an index above 11.
std::uint32_t DaysInMonth(std::uint32_t month_index, std::uint32_t year) noexcept;

// The zone's rules for `year` and a zone id: 2 when the year's rules carry both
// transitions, else 0; the plain current-zone id (0, 1 or 2) when only that is
// available; -1 when no information can be had.
std::int32_t GetTimeZoneInformationForYear(std::uint16_t year, platform::TIME_ZONE_INFORMATION& info);

// The local instant (a file time on the local clock) of a transition rule in `year`:
// month, weekday, occurrence 1..4 or 5 for the last one, hour and minute.
std::uint64_t TransitionLocalInstant(const platform::SYSTEMTIME& rule, std::uint16_t year);

// Minutes to add to local time to get UTC at the UTC instant `utc` of `year`, under the
// given rules and zone id; `daylight` tells whether daylight saving time applies.
std::int64_t BiasForInstant(std::uint64_t utc, std::uint16_t year, std::int32_t zone_id,
                            const platform::TIME_ZONE_INFORMATION& info, bool& daylight);

// The local broken-down time of a UTC instant under the given rules.
void UtcToLocalSystemTime(std::uint64_t utc, std::int32_t zone_id, const platform::TIME_ZONE_INFORMATION& info,
                          platform::SYSTEMTIME& local, bool& daylight);
// The same with the machine's rules for the instant's year.
void UtcToLocalSystemTime(std::uint64_t utc, platform::SYSTEMTIME& local, bool& daylight);

}  // namespace ulo::datetime
