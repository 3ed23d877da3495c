#pragma once
// Sizing a new pre-boot image from the component files and the caller's sizes.

#include <cstdint>

#include "boot/image/pbe_image_layout.h"
#include "boot/image/pbe_image_parameters.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

// The size of components + platform folder + file name.
ulo::ResultCode GetPlatformBinarySize(const ulo::types::wstring_t& componentsPath, const char16_t* fileName,
                                      std::uint32_t platform, std::uint64_t& size) noexcept;

// The volume and brick-map sizes, and for LegacyBios the sizes of "bios_ld.bin" and
// "bios_fv.bin" (no file is opened for the other platforms).
ulo::ResultCode FillImageSizingParameters(const PbeImageSizes& sizes, const ulo::types::wstring_t& componentsPath,
                                          std::uint32_t platform, ImageSizingParameters& out) noexcept;

// The byte size of the image; 0x8000005C when it does not fit 32 bits (the pre-boot programs
// address the image with 32-bit offsets).
ulo::ResultCode CalculatePrebootImageSize(const PbeImageSizes& sizes, const ulo::types::wstring_t& componentsPath,
                                          std::uint32_t platform, std::uint16_t sectorSize,
                                          std::uint32_t& size) noexcept;

}  // namespace fde::boot
