#pragma once
// Lays out a new version 6 pre-boot image in the image area: the legacy-BIOS loader
// regions, an empty fault-tolerant FAT volume, and the header last, so that an image whose
// composition stopped part-way never carries a valid header.

#include "boot/image/pbe_image_layout.h"
#include "boot/image/pbe_image_parameters.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "metadata/boot_stream_set.h"

namespace fde::boot {

ulo::ResultCode ComposePbeImage(const metadata::BootStreamSet& streams, const ulo::types::wstring_t& componentsPath,
                                std::uint32_t platform, const PbeImageParameters& parameters,
                                const StartupSettings& settings) noexcept;

}  // namespace fde::boot
