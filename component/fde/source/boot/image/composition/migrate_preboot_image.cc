#include "boot/image/composition/migrate_preboot_image.h"

#include "boot/image/composition/create_preboot_image.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/pbe_volume.h"
#include "boot/settings/pba_settings_manager.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

ulo::ResultCode MigratePrebootImage(const metadata::BootStreamSet& oldStreams, const metadata::BootStreamSet& newStreams,
                                    std::uint32_t platform, const ulo::types::wstring_t& componentsPath,
                                    const FourStringRecord& cryptoModulePaths,
                                    const PbeImageParameters& newParameters) noexcept {
  ulo::trace::Operation op("fde::boot::MigratePrebootImage");
  std::shared_ptr<IPrebootImageAccessor> oldImage;
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessorForAnyVersion(oldStreams.prebootImage, &oldImage))
      << "failed to create old preboot image accessor";
  std::uint32_t oldVersion = 0;
  oldImage->GetVersion(&oldVersion);
  switch (oldVersion) {
    case 3: op.Note() << "Migration from V3 image"; break;
    case 4: op.Note() << "Migration from V4 image"; break;
    case 5: op.Note() << "Migration from V5 image"; break;
    case 6: op.Note() << "Migration from V6 (current) image"; break;
    default: return op.Fail(ulo::result::kInvalidVersion) << "Unexpected PBE version: " << oldVersion;
  }
  StartupSettings settings{};
  ULO_RETURN_IF_FAILED(op, oldImage->GetStartupSettings(&settings)) << "GetStartupSettings failed";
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
    PbaSettingsManager manager(&newVolume);
    ULO_RETURN_IF_FAILED(op, manager.Load()) << "Load settings failed";
    ULO_RETURN_IF_FAILED(op, manager.MigrateFrom(oldVolume)) << "Failed to migrate settings";
  }
  ULO_RETURN_IF_FAILED(op, newVolume.Close(false)) << "Failed to save and close new pbe volume";
  ULO_RETURN_IF_FAILED(op, oldVolume.Close(true)) << "Failed to close existing pbe volume";
  std::uint32_t newVersion = 0;
  newImage->GetVersion(&newVersion);
  op.Note() << "Migration finished for PBE from " << oldVersion << " to " << newVersion;
  return op.Return(0);
}

}  // namespace fde::boot
