/*
 * The image is built in memory by the preboot image accessor, and its PBE volume gets a \pba
 * directory and a settings file holding the PbaSettings defaults. The volume is then closed and
 * the header written. Callers hand `stream`, which passes through the fault layer, to the code
 * under test. Settings and Startup reopen the plain `memory` underneath, so checks see the stored
 * bytes and are not affected by injected faults.
 */
#pragma once
// A version 6 pre-boot image in memory whose volume holds a default "\pba\pba.jsn", behind
// a fault-injecting stream, for the workers that change a deployed image.

#include <gtest/gtest.h>

#include <memory>

#include "boot/image/preboot_image_accessor.h"
#include "boot/pbe_volume.h"
#include "boot/settings/pba_settings.h"
#include "boot/settings/pba_settings_manager.h"
#include "boot/test/image_headers.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot::settings::test {

struct DeployedImage {
  // Each volume stream is 4 MiB.
  static constexpr std::uint64_t kVolumeBytes = 4ull << 20;
  // There are 1 + 8 leading sectors and two volume-sized regions of 8192 sectors each, 16393
  // sectors in all.
  static constexpr std::uint64_t kSectors = 1 + 8 + 2 * (kVolumeBytes / 512);

  std::shared_ptr<streams::test::MemorySectorStream> memory;
  std::shared_ptr<streams::test::FaultInjectingSectorStream> faulty;
  SectorStreamPtr stream;  // what the workers get

  // Setup failures are EXPECTs, so a broken build still returns an image and the caller's later
  // checks fail.
  static DeployedImage Make(const StartupSettings& startup = StartupSettings{1, 1, 0, 0, 0, 0}) {
    DeployedImage image;
    image.memory = std::make_shared<streams::test::MemorySectorStream>(kSectors);
    image.faulty = std::make_shared<streams::test::FaultInjectingSectorStream>(image.memory);
    // The stream handed out is the fault-injecting wrapper, so power cuts armed on `faulty` hit
    // the workers' writes.
    image.stream = image.faulty;
    ImageSizingParameters sizing;
    sizing.transitionBrickMapSize = 4096;
    sizing.volumeSize = kVolumeBytes;
    std::shared_ptr<IPrebootImageAccessor> accessor;
    EXPECT_EQ(CreatePrebootImageAccessor(sizing, startup, 0, 0, 0, image.stream, &accessor), 0);
    PbeVolumeStreamPair pair;
    EXPECT_EQ(accessor->GetPbeVolumeStreams(&pair), 0);
    PbeVolume volume;
    const PbeVolume::VolumeStreams volumes = {pair.first, pair.second};
    EXPECT_EQ(volume.Create(volumes), 0);
    EXPECT_EQ(volume.CreateDirectoryNode(u"\\pba"), 0);
    EXPECT_EQ(volume.CreateFileNode(kPbaSettingsPath, 0), 0);
    {
      std::shared_ptr<ISettingsAccessor> file;
      EXPECT_EQ(CreateSettingsAccessor(&volume, kPbaSettingsPath, file), 0);
      EXPECT_EQ(PbaSettings().Save(file), 0);
    }
    // The volume is closed before the image header is written.
    EXPECT_EQ(volume.Close(false), 0);
    EXPECT_EQ(accessor->WriteHeader(), 0);
    return image;
  }

  // The settings as a fresh open of the image finds them; null when they do not load.
  std::unique_ptr<PbaSettings> Settings() const {
    std::shared_ptr<IPrebootImageAccessor> accessor;
    // This opens from `memory`, not `stream`, so the check bypasses any armed power cut.
    if (CreatePrebootImageAccessor(memory, &accessor) != 0) return nullptr;
    PbeVolumeStreamPair pair;
    if (accessor->GetPbeVolumeStreams(&pair) != 0) return nullptr;
    PbeVolume volume;
    const PbeVolume::VolumeStreams volumes = {pair.first, pair.second};
    if (volume.Open(volumes) != 0) return nullptr;
    std::shared_ptr<ISettingsAccessor> file;
    if (CreateSettingsAccessor(&volume, kPbaSettingsPath, file) != 0) return nullptr;
    auto settings = std::make_unique<PbaSettings>();
    // A failure anywhere in this chain yields null, which callers treat as a volume that does not
    // load.
    if (settings->Load(file, false) != 0) return nullptr;
    return settings;
  }

  // Reads the startup settings from the header of the plain memory image.
  StartupSettings Startup() const { return ::fde::boot::test::StartupOf(memory); }
};

}  // namespace fde::boot::settings::test
