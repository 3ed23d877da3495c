// Sector 0 as a damaged or hostile disk may hold it, on a disk of any size: the stand-in
// firmware may let the maker's boot code start Windows only from a signed sector with that
// code and exactly one active entry that lies on the disk, and never from the encryption MBR's
// code. The input is the disk's size in sectors (8 bytes, little endian), then sector 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/machine_booter/made_preboot.h"
#include "tools/machine_booter/made_windows.h"

namespace {

std::uint64_t Le(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// Whether the maker's boot code would load a partition from `sector0`, written apart from the
// booter's own rule.
bool StartsWindows(const std::vector<std::uint8_t>& sector0, std::uint64_t diskSectors) {
  if (sector0[510] != 0x55 || sector0[511] != 0xAA) return false;
  if (std::any_of(sector0.begin(), sector0.begin() + 440, [](std::uint8_t b) { return b != 0; })) return false;
  const std::uint8_t* active = nullptr;
  for (std::size_t entry = 0; entry < 4; ++entry) {
    const std::uint8_t* at = &sector0[446 + 16 * entry];
    if (at[0] == 0) continue;
    if (at[0] != 0x80 || active != nullptr) return false;
    active = at;
  }
  if (active == nullptr || active[4] == 0) return false;
  const unsigned __int128 first = Le(active + 8, 4);
  const unsigned __int128 count = Le(active + 12, 4);
  return count != 0 && first != 0 && first + count <= diskSectors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > 8 + 512) return 0;
  const std::uint64_t diskSectors = Le(data, 8);
  std::vector<std::uint8_t> sector0(data + 8, data + size);
  sector0.resize(512, 0);
  const bool windows = tools::machine_booter::WhyMbrStartsNoWindows(sector0, diskSectors).empty();
  if (windows != StartsWindows(sector0, diskSectors)) std::abort();
  if (windows && tools::machine_booter::IsEncryptionMbrBootCode(sector0)) std::abort();
  // A sector cut short is no sector the firmware runs.
  if (size < 8 + 512 && tools::machine_booter::WhyMbrStartsNoWindows({data + 8, size - 8}, diskSectors).empty())
    std::abort();
  return 0;
}
