/*
 * Escapes one line of boot log text for the trace, writing each control byte, DEL and backslash as
 * "\x" followed by two upper-case hex digits.
 */
#include "boot/image/boot_log_trace_text.h"

namespace fde::boot {

std::string EscapeBootLogLineForTrace(std::string_view line) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    // The unsigned cast keeps bytes 0x80 and above from comparing below 0x20, so they pass through
    // unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      out += "\\x";
      // High nibble first, then low: LF (0x0A) becomes \x0A.
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace fde::boot
