/*
 * Composes a new pre-boot image in the image area. It derives sizing from the given sizes and the
 * components folder, creates an image accessor that places the image and boot log, and overwrites
 * sector 0. It then copies the loader and Tiano binaries for legacy BIOS, creates an empty PBE
 * volume in the image's two volume streams, and writes the header last.
 */
#include "boot/image/compose_pbe_image.h"

#include "boot/image/binary_files.h"
#include "boot/image/image_sizing.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/image/sector_io/write_buffer_to_sector_stream.h"
#include "boot/pbe_volume.h"
#include "boot/platform.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

ulo::ResultCode ComposePbeImage(const metadata::BootStreamSet& streams, const ulo::types::wstring_t& componentsPath,
                                std::uint32_t platform, const PbeImageParameters& parameters,
                                const StartupSettings& settings) noexcept {
  ulo::trace::Operation op("fde::boot::ComposePbeImage");
  // Both pointers are dereferenced below.
  ULO_FAIL_IF(op, parameters.sizes == nullptr || streams.prebootImage == nullptr, ulo::result::kInvalidArgument)
      << "Invalid arguments";
  ImageSizingParameters sizing;
  ULO_RETURN_IF_FAILED(op, FillImageSizingParameters(*parameters.sizes, componentsPath, platform, sizing))
      << "Failed to fill construction parameters";
  std::shared_ptr<IPrebootImageAccessor> image;
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessor(sizing, settings, parameters.imageFirstSector,
                                                      parameters.bootLogFirstSector, parameters.bootLogSectorCount,
                                                      streams.prebootImage, &image))
      << "Failed to create preboot image accessor";
  {
    // A header left in this area by an earlier image must not stand over regions that are
    // about to be half rewritten: until the new header goes in last, the area holds no image.
    streams::AlignedBuffer blank;
    // A one-sector buffer sized for the image stream is written over sector 0.
    ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(*streams.prebootImage, blank, 1))
        << "Failed to allocate buffer";
    ULO_RETURN_IF_FAILED(op, streams::WriteBufferToSectorStream(*streams.prebootImage, blank, 0))
        << "Failed to clear image header";
  }

  // Only legacy BIOS gets its two loader regions filled; other platforms go straight to the
  // volume.
  if (platform == LegacyBios) {
    // Path concatenation and the copies may throw; the function is noexcept, so any exception is
    // reported as out of memory.
    try {
      const ulo::types::wstring_t directory = componentsPath + u"\\bios\\";
      SectorStreamPtr loader;
      ULO_RETURN_IF_FAILED(op, image->GetRealModeLoaderStream(&loader)) << "Failed to get real mode loader stream";
      ULO_RETURN_IF_FAILED(op, CopyBinaryToStream(directory, u"bios_ld.bin", *loader)) << "Failed to copy real mode loader";
      SectorStreamPtr tiano;
      ULO_RETURN_IF_FAILED(op, image->GetTianoImageStream(&tiano)) << "Failed to get tiano image stream";
      ULO_RETURN_IF_FAILED(op, CopyBinaryToStream(directory, u"bios_fv.bin", *tiano)) << "Failed to copy tiano image";
    } catch (...) {
      return op.Fail(ulo::result::kOutOfMemory) << "Out of memory";
    }
  }

  PbeVolumeStreamPair pair;
  ULO_RETURN_IF_FAILED(op, image->GetPbeVolumeStreams(&pair)) << "Failed to get pbe volume streams";
  {
    // A volume left open by a failure below is closed discarding its changes.
    PbeVolume volume;
    const PbeVolume::VolumeStreams volumes = {pair.first, pair.second};
    ULO_RETURN_IF_FAILED(op, volume.Create(volumes)) << "Failed to create pbe volume";
    // Close(false) saves the newly created volume; only then is it complete enough for a header to
    // stand over it.
    ULO_RETURN_IF_FAILED(op, volume.Close(false)) << "Failed to save and close volume";
  }
  // Reached only when every step above succeeded, so a failure anywhere leaves the area without
  // the new header.
  ULO_RETURN_IF_FAILED(op, image->WriteHeader()) << "Failed to write image header";
  return op.Return(0);
}

}  // namespace fde::boot
