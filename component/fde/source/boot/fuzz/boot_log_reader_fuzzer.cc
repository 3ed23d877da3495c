// Any bytes as a boot log area (header sector and ring, as stored, masked): the
// non-consuming and the consuming read, twice, and an append in between. Whatever the
// header's positions say, the reads stay inside the area and return a result code.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "boot/image/boot_log.h"
#include "boot/image/boot_log_appender.h"
#include "streams/test_support/memory_sector_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the area's length: 0 to 7 sectors of 512 bytes.
  const std::uint64_t sectors = data[0] % 8;
  ++data;
  --size;
  auto area = std::make_shared<fde::streams::test::MemorySectorStream>(sectors, 512, 9);
  const std::size_t copied = size < area->bytes().size() ? size : area->bytes().size();
  if (copied != 0) std::memcpy(area->bytes().data(), data, copied);

  fde::metadata::BootStreamSet set;
  set.prebootLog = area;
  ulo::types::string_t text;
  fde::boot::ReadBootLog(set, &text);
  fde::boot::CollectLastBootLog(set, &text);
  fde::boot::AppendToBootLog(*area, "FDE_COMPATIBILITY_CHECK END\r\n");
  fde::boot::CollectLastBootLog(set, &text);
  fde::boot::ReadBootLog(set, &text);
  return 0;
}
