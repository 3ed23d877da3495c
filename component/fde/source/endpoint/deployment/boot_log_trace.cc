/*
 * Turns the pre-boot log and the disk filter counters into trace text by escaping control bytes,
 * formatting doubles without the locale and converting timer ticks into seconds and speeds.
 */
#include "endpoint/deployment/boot_log_trace.h"

#include <charconv>

namespace fde::endpoint {

std::string EscapeBootLogForTrace(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = c == '\r' || c == '\n' || c == '\t';
    // Example: ESC (0x1B) becomes "\x1B" and DEL becomes "\x7F". Bytes from 0x80 up pass
    // unchanged, so multibyte text stays intact.
    if ((byte < 0x20 || byte == 0x7F) && !kept) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string FormatDouble(double value) {
  // Fixed notation with 6 decimals needs at most 317 characters for any finite double, so 400 is
  // enough. The error branch covers only a buffer that is too small.
  char text[400];
  const auto [end, ec] = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
  if (ec != std::errc{}) return "nan";
  return std::string(text, end);
}

bool ComputePrebootPerformanceFigures(const std::array<std::uint64_t, 6>& counters, PrebootPerformanceFigures& out) {
  const std::uint64_t ticksPerMs = counters[0];
  if (ticksPerMs == 0) return false;
  const double rate = static_cast<double>(ticksPerMs);
  // Ticks divided by ticks per ms give milliseconds, then / 1000 gives seconds. Example: 1000
  // ticks/ms and 5,000,000 total ticks give 5 s.
  out.totalSeconds = static_cast<double>(counters[1]) / rate / 1000;
  out.cryptoSeconds = static_cast<double>(counters[2]) / rate / 1000;
  out.diskSeconds = static_cast<double>(counters[3]) / rate / 1000;
  // Example: 10,000,000 crypto bytes over 2 s give 5,000,000 bytes/s. Zero seconds give speed 0
  // instead of a division by zero.
  out.cryptoSpeed = out.cryptoSeconds > 0 ? static_cast<double>(counters[4]) / out.cryptoSeconds : 0;
  out.diskSpeed = out.diskSeconds > 0 ? static_cast<double>(counters[5]) / out.diskSeconds : 0;
  return true;
}

}  // namespace fde::endpoint
