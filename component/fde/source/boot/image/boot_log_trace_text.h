#pragma once
// The boot log's text on its way into the system's own trace. Anyone with access to the disk
// can write that text, so it goes into the trace one record per line with every control byte
// (and the backslash that introduces the escapes) written as "\xHH": a CR, LF or tab inside
// it can then never start what looks like a record of its own. The text handed to callers
// stays byte-exact; only its trace form is escaped.

#include <string>
#include <string_view>

namespace fde::boot {

// The line's bytes with 0x00-0x1F, 0x7F and '\' escaped.
std::string EscapeBootLogLineForTrace(std::string_view line);

// Calls `emit` with each line of `text` escaped: lines end at LF, a CR before the LF is
// dropped, a last line without LF is emitted too, and nothing follows a final LF.
template <class Emit>
void ForEachBootLogLineForTrace(std::string_view text, Emit&& emit) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    emit(EscapeBootLogLineForTrace(line));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace fde::boot
