// What the endpoint makes of the disk's bytes after the pre-boot test: the boot log area
// read as the status read and the copy into the trace log read it (the whole ring, then
// what was appended since the last collection), the text escaped for the trace, and the
// pre-boot disk filter's counters turned into seconds and speeds. Whatever the area and
// the counters hold: the escaped text carries no control byte but CR, LF and tab and
// unescapes to the text read, and every figure prints.
//
// Input: six 8-byte little-endian counters, a byte picking the area's length (0 to 7
// sectors of 512 bytes), then the area as stored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "boot/image/boot_log.h"
#include "endpoint/deployment/boot_log_trace.h"
#include "streams/test_support/memory_sector_stream.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The escaped text, walked beside the text: a byte the trace could not carry becomes a
// backslash, an "x" and two upper-case digits; every other byte is itself.
void CheckEscaped(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::string escaped = fde::endpoint::EscapeBootLogForTrace(text);
  std::size_t at = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n' && c != '\t') || byte == 0x7F) {
      Require(at <= escaped.size());
      Require(escaped.compare(at, 4, std::string{'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]}) == 0);
      at += 4;
    } else {
      Require(at < escaped.size() && escaped[at] == c);
      ++at;
    }
  }
  Require(at == escaped.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 49) return 0;
  std::array<std::uint64_t, 6> counters{};
  for (std::size_t i = 0; i < counters.size(); ++i)
    for (int b = 7; b >= 0; --b) counters[i] = counters[i] << 8 | data[i * 8 + b];
  const std::uint64_t sectors = data[48] % 8;
  data += 49;
  size -= 49;

  auto area = std::make_shared<fde::streams::test::MemorySectorStream>(sectors, 512, 9);
  const std::size_t copied = size < area->bytes().size() ? size : area->bytes().size();
  if (copied != 0) std::memcpy(area->bytes().data(), data, copied);
  fde::metadata::BootStreamSet set;
  set.prebootLog = area;
  ulo::types::string_t text;
  if (fde::boot::ReadBootLog(set, &text) == 0) CheckEscaped(std::string_view(text.data(), text.size()));
  text = ulo::types::string_t();
  if (fde::boot::CollectLastBootLog(set, &text) == 0) CheckEscaped(std::string_view(text.data(), text.size()));

  fde::endpoint::PrebootPerformanceFigures figures;
  if (fde::endpoint::ComputePrebootPerformanceFigures(counters, figures)) {
    for (const double value : {figures.totalSeconds, figures.cryptoSeconds, figures.diskSeconds, figures.cryptoSpeed,
                               figures.diskSpeed})
      Require(!fde::endpoint::FormatDouble(value).empty());
  } else {
    Require(counters[0] == 0);
  }
  return 0;
}
