/*
 * Tells whether bytes on the disk are the ones the machine maker produced, by building its
 * templates once and comparing. For the MBR, only the boot code before kLayoutOffset is compared.
 * The loader region must start with the made loader and hold only zeros after it.
 */
#include "tools/machine_booter/made_preboot.h"

#include <algorithm>
#include <vector>

#include "mbr/mbr_layout.h"
#include "tools/machine_maker/pba_components.h"

namespace tools::machine_booter {

bool IsEncryptionMbrBootCode(std::span<const std::uint8_t> sector0) {
  static const std::vector<std::uint8_t> made = machine_maker::StandInMbrTemplate();
  // A sector shorter than kLayoutOffset never matches.
  return sector0.size() >= fde::mbr::kLayoutOffset &&
         std::equal(made.begin(), made.begin() + fde::mbr::kLayoutOffset, sector0.begin());
}

bool IsMadeRealModeLoader(std::span<const std::uint8_t> region) {
  static const std::vector<std::uint8_t> made = machine_maker::StandInRealModeLoader();
  return region.size() >= made.size() && std::ranges::equal(region.first(made.size()), made) &&
         std::all_of(region.begin() + static_cast<std::ptrdiff_t>(made.size()), region.end(),
                     [](std::uint8_t b) { return b == 0; });
}

}  // namespace tools::machine_booter
