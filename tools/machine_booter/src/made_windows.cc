#include "tools/machine_booter/made_windows.h"

#include <algorithm>
#include <array>
#include <vector>

#include "component/ulo/util/little_endian.h"
#include "tools/pe_stub/pe_image.h"

namespace tools::machine_booter {
namespace {

// The two boot manager images the machine maker writes (the boot manager's own version
// strings; the fallback loader's original file name is its own).
const std::array<std::vector<std::uint8_t>, 2>& MadeBootManagers() {
  static const std::array<std::vector<std::uint8_t>, 2> images = [] {
    pe_stub::PeImageOptions bootmgfw;
    pe_stub::PeImageOptions bootx64;
    bootx64.version.originalFilename = u"bootx64.efi";
    return std::array{pe_stub::BuildPeImage(bootmgfw), pe_stub::BuildPeImage(bootx64)};
  }();
  return images;
}

constexpr std::size_t kBootCodeSize = 440;
constexpr std::size_t kPartitionTableOffset = 446;
constexpr std::size_t kPartitionEntrySize = 16;
constexpr std::uint8_t kActive = 0x80;

}  // namespace

bool IsMadeWindowsBootManager(std::span<const std::uint8_t> file) {
  const auto& images = MadeBootManagers();
  return std::any_of(images.begin(), images.end(),
                     [&](const std::vector<std::uint8_t>& image) { return std::ranges::equal(file, image); });
}

std::string WhyMbrStartsNoWindows(std::span<const std::uint8_t> sector0, std::uint64_t diskSectors) {
  if (sector0.size() < 512) return "sector 0 cannot be read";
  if (sector0[510] != 0x55 || sector0[511] != 0xAA) return "sector 0 has no 0x55AA signature";
  if (!std::all_of(sector0.begin(), sector0.begin() + kBootCodeSize, [](std::uint8_t b) { return b == 0; }))
    return "sector 0 holds a boot code the machine was not made with";
  const std::uint8_t* active = nullptr;
  for (std::size_t entry = 0; entry < 4; ++entry) {
    const std::uint8_t* at = sector0.data() + kPartitionTableOffset + entry * kPartitionEntrySize;
    if (at[0] != 0 && at[0] != kActive) return "the partition table is invalid";
    if (at[0] != kActive) continue;
    // The boot code stops at a second active entry: it cannot tell which one to load.
    if (active != nullptr) return "the partition table is invalid";
    active = at;
  }
  if (active == nullptr) return "no partition is active";
  const std::uint64_t first = ulo::le::Read32(active + 8);
  const std::uint64_t count = ulo::le::Read32(active + 12);
  if (active[4] == 0 || count == 0) return "the active partition entry is empty";
  // Sector 0 is the MBR itself: loading it as the partition's boot sector starts nothing.
  if (first == 0) return "the active partition starts at sector 0";
  if (first >= diskSectors || count > diskSectors - first) return "the active partition lies past the disk's end";
  return {};
}

}  // namespace tools::machine_booter
