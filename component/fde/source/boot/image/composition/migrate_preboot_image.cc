/*
 * Migrates a pre-boot image of version 3 to 6 into a separate pair of areas. It opens the old
 * image, refuses unknown versions and overlapping areas, takes the old startup settings, and
 * builds the complete new image with them. It then opens both volumes and lets the settings
 * manager of the new volume migrate from the old one. Finally it saves the new volume and closes
 * the old one discarding changes.
 */
#include "boot/image/composition/migrate_preboot_image.h"

#include "boot/image/composition/create_preboot_image.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/pbe_volume.h"
#include "boot/settings/pba_settings_manager.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/extent.h"

namespace fde::boot {
namespace {

// The new image and its boot log are written before the old volume's settings are read: an
// old area that either of them overlaps would lose its pba.jsn before the migration reads it.
ulo::ResultCode CheckAreasApart(const IPrebootImageAccessor& oldImage, const metadata::BootStreamSet& oldStreams,
                                const metadata::BootStreamSet& newStreams,
                                const PbeImageParameters& newParameters) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::CheckAreasApart");
  // Compares the stream objects themselves; two distinct objects over the same sectors are caught
  // only by the extent checks below.
  ULO_FAIL_IF(fn, oldStreams.prebootImage == newStreams.prebootImage, ulo::result::kInvalidArgument)
      << "The old and the new preboot image are one stream";
  Extent oldLocation;
  ULO_RETURN_IF_FAILED(fn, oldImage.GetImageLocation(&oldLocation)) << "Failed to get old preboot image location";
  // The old area runs from the old image's location for the length of its stream.
  const Extent oldArea{oldLocation.offset, oldStreams.prebootImage->GetStreamSize()};
  // A missing new stream is the image builder's to refuse.
  const Extent newImage{newParameters.imageFirstSector,
                        newStreams.prebootImage ? newStreams.prebootImage->GetStreamSize() : 0};
  const Extent newLog{newParameters.bootLogFirstSector, newParameters.bootLogSectorCount};
  // A null output pointer makes Intersect only test for overlap. Only the old area is compared,
  // against the new image and the new log in turn.
  ULO_FAIL_IF(fn, Extent::Intersect(oldArea, newImage, nullptr), ulo::result::kInvalidArgument)
      << "New preboot image " << ExtentText(newImage) << " overlaps old preboot image " << ExtentText(oldArea);
  ULO_FAIL_IF(fn, Extent::Intersect(oldArea, newLog, nullptr), ulo::result::kInvalidArgument)
      << "New boot log " << ExtentText(newLog) << " overlaps old preboot image " << ExtentText(oldArea);
  return 0;
}

}  // namespace

ulo::ResultCode MigratePrebootImage(const metadata::BootStreamSet& oldStreams, const metadata::BootStreamSet& newStreams,
                                    std::uint32_t platform, const ulo::types::wstring_t& componentsPath,
                                    const FourStringRecord& cryptoModulePaths,
                                    const PbeImageParameters& newParameters) noexcept {
  ulo::trace::Operation op("fde::boot::MigratePrebootImage");
  std::shared_ptr<IPrebootImageAccessor> oldImage;
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessorForAnyVersion(oldStreams.prebootImage, &oldImage))
      << "failed to create old preboot image accessor";
  std::uint32_t oldVersion = 0;
  // The result is not checked; if the call leaves 0, the switch below rejects it as an unexpected
  // version.
  oldImage->GetVersion(&oldVersion);
  switch (oldVersion) {
    case 3: op.Note() << "Migration from V3 image"; break;
    case 4: op.Note() << "Migration from V4 image"; break;
    case 5: op.Note() << "Migration from V5 image"; break;
    case 6: op.Note() << "Migration from V6 (current) image"; break;
    default: return op.Fail(ulo::result::kInvalidVersion) << "Unexpected PBE version: " << oldVersion;
  }
  // Checked before anything is written, so a refused migration leaves both areas untouched.
  ULO_RETURN_IF_FAILED(op, CheckAreasApart(*oldImage, oldStreams, newStreams, newParameters))
      << "Old and new preboot image areas overlap";
  StartupSettings settings{};
  // Taken from the old image before the new one exists, because CreatePrebootImage writes them
  // into the new image.
  ULO_RETURN_IF_FAILED(op, oldImage->GetStartupSettings(&settings)) << "GetStartupSettings failed";
  // Writes the new image, its boot log and its filled volume; the old area is intact only because
  // CheckAreasApart passed.
  ULO_RETURN_IF_FAILED(op, CreatePrebootImage(newStreams, componentsPath, platform, cryptoModulePaths, newParameters,
                                              settings))
      << "CreatePrebootImage failed";

  // Both volumes are closed discarding their changes when a step below fails; the old one
  // always is.
  PbeVolume oldVolume;
  PbeVolumeStreamPair oldPair;
  ULO_RETURN_IF_FAILED(op, oldImage->GetPbeVolumeStreams(&oldPair)) << "Failed to get existing PBE volume stream set";
  const PbeVolume::VolumeStreams oldVolumes = {oldPair.first, oldPair.second};
  ULO_RETURN_IF_FAILED(op, oldVolume.Open(oldVolumes)) << "Could not open existing pbe volume";

  std::shared_ptr<IPrebootImageAccessor> newImage;
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessor(newStreams.prebootImage, &newImage))
      << "Failed to create new preboot image accessor";
  PbeVolumeStreamPair newPair;
  ULO_RETURN_IF_FAILED(op, newImage->GetPbeVolumeStreams(&newPair)) << "Failed to get new PBE volume stream set";
  PbeVolume newVolume;
  const PbeVolume::VolumeStreams newVolumes = {newPair.first, newPair.second};
  ULO_RETURN_IF_FAILED(op, newVolume.Open(newVolumes)) << "Could not open new pbe volume";
  {
    // The manager lives in its own block so it is gone before the new volume is closed.
    PbaSettingsManager manager(&newVolume);
    ULO_RETURN_IF_FAILED(op, manager.Load()) << "Load settings failed";
    ULO_RETURN_IF_FAILED(op, manager.MigrateFrom(oldVolume)) << "Failed to migrate settings";
  }
  // The new volume is saved first; the old one is then closed with true, discarding changes, so
  // its area is never modified.
  ULO_RETURN_IF_FAILED(op, newVolume.Close(false)) << "Failed to save and close new pbe volume";
  ULO_RETURN_IF_FAILED(op, oldVolume.Close(true)) << "Failed to close existing pbe volume";
  std::uint32_t newVersion = 0;
  // Read only for the closing note; its result is not checked.
  newImage->GetVersion(&newVersion);
  op.Note() << "Migration finished for PBE from " << oldVersion << " to " << newVersion;
  return op.Return(0);
}

}  // namespace fde::boot
