#pragma once
// What the callers of the image builder hand it: the sizes of the image's volume and brick
// map, and where the image and its boot log lie on the disk.

#include <cstdint>

namespace fde::boot {

struct PbeImageSizes {
  std::uint32_t volumeBytes = 0;    // each of the two volumes of the pre-boot FAT volume
  std::uint32_t brickMapBytes = 0;  // the transition brick map
};

struct PbeImageParameters {
  std::uint64_t imageFirstSector = 0;
  std::uint64_t reserved = 0;  // the caller's; never read here
  std::uint64_t bootLogFirstSector = 0;
  std::uint64_t bootLogSectorCount = 0;
  const PbeImageSizes* sizes = nullptr;
};

}  // namespace fde::boot
