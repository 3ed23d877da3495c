#pragma once
// Building a complete pre-boot image on the disk: the image itself (regions, empty volume,
// header), a fresh boot log, then the volume filled with the files "deploy.jsn" lists for
// the platform and the pre-boot settings brought up to date.

#include <cstdint>

#include "boot/four_string_record.h"
#include "boot/image/pbe_image_layout.h"
#include "boot/image/pbe_image_parameters.h"
#include "boot/pbe_volume.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "metadata/boot_stream_set.h"

namespace fde::boot {

ulo::ResultCode CreatePrebootImage(const metadata::BootStreamSet& streams, const ulo::types::wstring_t& componentsPath,
                                   std::uint32_t platform, const FourStringRecord& cryptoModulePaths,
                                   const PbeImageParameters& parameters, const StartupSettings& settings) noexcept;

// Fills an open pre-boot volume from the components folder. Stops at the first failure;
// a missing or unacceptable optional file is skipped.
ulo::ResultCode ComposeImageVolumeForPlatform(const ulo::types::wstring_t& componentsPath,
                                              const FourStringRecord& cryptoModulePaths, std::uint32_t platform,
                                              PbeVolume& volume) noexcept;

}  // namespace fde::boot
