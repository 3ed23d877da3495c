#pragma once
// Test support for images already on a disk: their startup switches as a fresh open reads
// them, and an older header version written over a version 6 image's regions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "boot/image/pbe_image_layout.h"
#include "boot/image/preboot_image_accessor.h"

namespace fde::boot::test {

inline StartupSettings StartupOf(const SectorStreamPtr& image) {
  std::shared_ptr<IPrebootImageAccessor> accessor;
  StartupSettings read{};
  EXPECT_EQ(CreatePrebootImageAccessor(image, &accessor), 0);
  if (accessor) {
    EXPECT_EQ(accessor->GetStartupSettings(&read), 0);
  }
  return read;
}

// `bytes` holds a version 6 image from its first sector; its header becomes version 5 with
// the same regions and these flags.
inline void RewriteHeaderAsV5(std::vector<std::uint8_t>& bytes, std::uint32_t flags) {
  PbeImageLayout v6;
  ASSERT_TRUE(DecodeHeader(std::span<const std::uint8_t>(bytes.data(), 512), &v6));
  PbeImageLayoutV5 v5;
  v5.signature = v6.signature;
  v5.version = PbeImageLayoutV5::kVersion;
  v5.headerSize = PbeImageLayoutV5::kSize;
  v5.imageOffset = v6.imageOffset;
  v5.headerSectors = v6.headerSectors;
  v5.realModeLoaderSectors = v6.realModeLoaderSectors;
  v5.tianoImageSectors = v6.tianoImageSectors;
  v5.transitionBrickMapSectors = v6.transitionBrickMapSectors;
  v5.mainVolumeSectors = v6.mainVolumeSectors;
  v5.backupVolumeSectors = v6.backupVolumeSectors;
  v5.bootLogOffset = v6.bootLogOffset;
  v5.bootLogSize = v6.bootLogSize;
  v5.flags = flags;
  v5.logLevel = v6.startupSettings.logLevel;
  std::fill(bytes.begin(), bytes.begin() + 512, 0);
  EncodeHeader(v5, bytes.data());
}

}  // namespace fde::boot::test
