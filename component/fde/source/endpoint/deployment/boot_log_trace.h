#pragma once
// The pre-boot environment's log and performance figures as they go into the trace log.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fde::endpoint {

// The boot log is text from the disk, which anyone with access to it can write: every
// control byte but CR, LF and tab becomes "\xHH", so that it cannot smuggle terminal
// controls or NULs into the trace. The lines keep their own line breaks.
std::string EscapeBootLogForTrace(std::string_view text);

// "%f": fixed-point with six decimals, independent of the process locale.
std::string FormatDouble(double value);

// The seconds and speeds derived from the statistics, or none when the timer rate is 0.
struct PrebootPerformanceFigures {
  double totalSeconds = 0;
  double cryptoSeconds = 0;
  double diskSeconds = 0;
  double cryptoSpeed = 0;
  double diskSpeed = 0;
};
// {ticks per ms, total ticks, crypto ticks, disk ticks, crypto bytes, disk bytes}; false
// when the ticks per ms are 0.
bool ComputePrebootPerformanceFigures(const std::array<std::uint64_t, 6>& counters, PrebootPerformanceFigures& out);

}  // namespace fde::endpoint
