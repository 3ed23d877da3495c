/*
 * Tests the Windows-style datetime helpers: UTC-to-local conversion across daylight-saving
 * transitions, the bias lookup, transition dates from rules, month lengths, and SYSTEMTIME to file
 * time conversions with the TimeSystemError each raises on bad input. The zones are built by hand
 * as TIME_ZONE_INFORMATION, one northern and one southern, instead of read from the host.
 */
#include <gtest/gtest.h>

#include <string>

#include "component/ulo/system/datetime/windows/calendar.h"
#include "component/ulo/system/datetime/windows/datetime.h"

namespace ulo::datetime {
namespace {

// A recurring rule: the year stays 0, wDay is the occurrence within the month (5 means the last),
// and wDayOfWeek counts from Sunday as 0.
platform::SYSTEMTIME Rule(std::uint16_t month, std::uint16_t weekday, std::uint16_t occurrence, std::uint16_t hour) {
  platform::SYSTEMTIME rule{};
  rule.wMonth = month;
  rule.wDayOfWeek = weekday;
  rule.wDay = occurrence;
  rule.wHour = hour;
  return rule;
}

platform::SYSTEMTIME Time(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
                          std::uint16_t s = 0) {
  platform::SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  return t;
}

// Central Europe: UTC+1, daylight +1 from the last Sunday of March 02:00 to the last
// Sunday of October 03:00.
platform::TIME_ZONE_INFORMATION Berlin() {
  platform::TIME_ZONE_INFORMATION zone{};
  // UTC is local time plus Bias, and during daylight plus DaylightBias too, so daylight local time
  // here is UTC plus 120 minutes.
  zone.Bias = -60;
  zone.DaylightBias = -60;
  zone.DaylightDate = Rule(3, 0, 5, 2);
  zone.StandardDate = Rule(10, 0, 5, 3);
  return zone;
}

// Eastern Australia: UTC+10, daylight +1 from the first Sunday of October 02:00 to the
// first Sunday of April 03:00.
platform::TIME_ZONE_INFORMATION Sydney() {
  platform::TIME_ZONE_INFORMATION zone{};
  zone.Bias = -600;
  zone.DaylightBias = -60;
  // Daylight starts in October and ends in April, so the daylight period wraps across the new
  // year.
  zone.DaylightDate = Rule(10, 0, 1, 2);
  zone.StandardDate = Rule(4, 0, 1, 3);
  return zone;
}

std::string Format(const platform::SYSTEMTIME& t) {
  char text[40];  // room for six fields of up to five digits
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

// The transitions of 2024 as the host's zone database (zdump -v) reports them.
TEST(LocalTimeTest, ConversionsAcrossDaylightSavingTransitions) {
  struct Case {
    const char* zone;
    platform::SYSTEMTIME utc;
    const char* local;
    bool daylight;
  };
  // Each pair sits on either side of a transition. In Berlin, UTC 01:00:00 in March would be 02:00
  // standard time, which reaches the 02:00 rule, so it reads 03:00 daylight. In October, UTC
  // 01:00:00 would be 03:00 daylight, which reaches the 03:00 rule, so the hour from 02:00 repeats
  // in standard time.
  const Case cases[] = {
      {"Berlin", Time(2024, 1, 15, 12, 0), "2024-01-15 13:00:00", false},
      {"Berlin", Time(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59", false},
      {"Berlin", Time(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00", true},
      {"Berlin", Time(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59", true},
      {"Berlin", Time(2024, 10, 27, 1, 0, 0), "2024-10-27 02:00:00", false},
      {"Sydney", Time(2024, 1, 15, 0, 0), "2024-01-15 11:00:00", true},
      {"Sydney", Time(2024, 7, 15, 0, 0), "2024-07-15 10:00:00", false},
      {"Sydney", Time(2024, 4, 6, 15, 59, 59), "2024-04-07 02:59:59", true},
      {"Sydney", Time(2024, 4, 6, 16, 0, 0), "2024-04-07 02:00:00", false},
      {"Sydney", Time(2024, 10, 5, 15, 59, 59), "2024-10-06 01:59:59", false},
      {"Sydney", Time(2024, 10, 5, 16, 0, 0), "2024-10-06 03:00:00", true},
  };
  for (const Case& c : cases) {
    const auto zone = std::string(c.zone) == "Berlin" ? Berlin() : Sydney();
    platform::SYSTEMTIME local{};
    // Starting from the opposite value proves that the call writes the daylight flag.
    bool daylight = !c.daylight;
    UtcToLocalSystemTime(SystemTimeToFileTime(c.utc), kZoneIdDaylight, zone, local, daylight);
    EXPECT_EQ(Format(local), c.local) << c.zone << " " << Format(c.utc);
    EXPECT_EQ(daylight, c.daylight) << c.zone << " " << Format(c.utc);
  }
}

TEST(LocalTimeTest, ZoneWithoutDaylightSavingUsesBiasAlone) {
  platform::TIME_ZONE_INFORMATION zone{};
  // -330 minutes is UTC+5:30, so midnight UTC reads 05:30.
  zone.Bias = -330;
  zone.StandardBias = 15;  // not added for a zone without daylight saving
  platform::SYSTEMTIME local{};
  bool daylight = true;
  UtcToLocalSystemTime(SystemTimeToFileTime(Time(2024, 6, 1, 0, 0)), kZoneIdUnknown, zone, local, daylight);
  EXPECT_EQ(Format(local), "2024-06-01 05:30:00");
  EXPECT_FALSE(daylight);
}

TEST(LocalTimeTest, InvalidZoneIdThrows) {
  bool daylight = false;
  try {
    // Berlin() is a valid zone, so the throw comes from kZoneIdInvalid.
    BiasForInstant(0, 1601, kZoneIdInvalid, Berlin(), daylight);
    FAIL() << "no exception";
  } catch (const TimeSystemError& e) {
    EXPECT_EQ(std::u16string(e.message().c_str()), u"Cannot get timezone information");
    EXPECT_EQ(e.line(), 251);
  }
}

TEST(LocalTimeTest, FifthOccurrenceIsTheLastOne) {
  // February 2021 has exactly four Sundays (7, 14, 21, 28); March 2024's last is the 31st.
  EXPECT_EQ(Format(FileTimeToSystemTime(TransitionLocalInstant(Rule(2, 0, 5, 2), 2021))), "2021-02-28 02:00:00");
  EXPECT_EQ(Format(FileTimeToSystemTime(TransitionLocalInstant(Rule(3, 0, 5, 2), 2024))), "2024-03-31 02:00:00");
  EXPECT_EQ(Format(FileTimeToSystemTime(TransitionLocalInstant(Rule(10, 0, 1, 2), 2024))), "2024-10-06 02:00:00");
  // Weekday 4 is Thursday, and the fourth one falls on the 28th; hour 0 gives midnight.
  EXPECT_EQ(Format(FileTimeToSystemTime(TransitionLocalInstant(Rule(11, 4, 4, 0), 2024))), "2024-11-28 00:00:00");
}

TEST(LocalTimeTest, DaysInMonth) {
  // Months here count from 0, unlike SYSTEMTIME, so 1 is February and 12 is out of range, giving
  // 0. 1900 is a century not divisible by 400 and so not a leap year; 2000 is a leap year.
  EXPECT_EQ(DaysInMonth(1, 1900), 28u);
  EXPECT_EQ(DaysInMonth(1, 2000), 29u);
  EXPECT_EQ(DaysInMonth(1, 2024), 29u);
  EXPECT_EQ(DaysInMonth(0, 2023), 31u);
  EXPECT_EQ(DaysInMonth(3, 2023), 30u);
  EXPECT_EQ(DaysInMonth(11, 2023), 31u);
  EXPECT_EQ(DaysInMonth(12, 2023), 0u);
}

TEST(LocalTimeTest, CalendarConversionsAndTheirFailureTexts) {
  EXPECT_EQ(SystemTimeToFileTime(Time(1601, 1, 1, 0, 0)), 0u);
  // File times count 100-nanosecond ticks from 1601, which is why the 1601 start converts to 0 and
  // this count lands on the Unix epoch.
  const platform::SYSTEMTIME epoch = FileTimeToSystemTime(116444736000000000ull);
  EXPECT_EQ(Format(epoch), "1970-01-01 00:00:00");
  EXPECT_EQ(epoch.wDayOfWeek, 4);  // a Thursday
  try {
    // A value with the top bit set is rejected, and the message prints it in decimal.
    FileTimeToSystemTime(0x8000000000000000ull);
    FAIL() << "no exception";
  } catch (const TimeSystemError& e) {
    EXPECT_EQ(std::u16string(e.message().c_str()),
              u"Cannot convert a file time to system time format: 9223372036854775808");
    EXPECT_EQ(e.line(), 78);
    EXPECT_EQ(static_cast<std::uint32_t>(exception::GetResultCode(e)), 0x80000046u);
  }
  // 2023 has no 29 February, so the conversion fails. The message prints milliseconds as three
  // digits, 12 as .012.
  platform::SYSTEMTIME bad = Time(2023, 2, 29, 7, 5, 9);
  bad.wMilliseconds = 12;
  try {
    SystemTimeToFileTime(bad);
    FAIL() << "no exception";
  } catch (const TimeSystemError& e) {
    EXPECT_EQ(std::u16string(e.message().c_str()), u"Cannot convert system time to file time: 2023-02-29 07:05:09.012");
    EXPECT_EQ(e.line(), 71);
  }
}

}  // namespace
}  // namespace ulo::datetime
