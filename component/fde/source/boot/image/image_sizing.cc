/*
 * Works out the byte size of a new pre-boot image. The caller's volume and brick-map byte sizes go
 * into the sizing parameters, and for LegacyBios the sizes of the two BIOS binaries are read from
 * their files under the components path and platform folder. The layout code then turns these into
 * sector counts and an image total, which must fit in 32 bits.
 */
#include "boot/image/image_sizing.h"

#include "boot/platform.h"
#include "component/ulo/io/file.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

ulo::ResultCode GetPlatformBinarySize(const ulo::types::wstring_t& componentsPath, const char16_t* fileName,
                                      std::uint32_t platform, std::uint64_t& size) noexcept {
  ulo::trace::Operation op("fde::boot::GetPlatformBinarySize");
  try {
    // The three parts are joined as they are, with no separator added between them.
    const ulo::types::wstring_t path = componentsPath + GetPlatformFolderName(platform) + fileName;
    ulo::File file;
    ULO_RETURN_IF_FAILED(op, file.Create(path.c_str(), ulo::File::kRead | ulo::File::kShareRead,
                                         ulo::File::kOpenExisting))
        << "ulo::File.Create failed";
    ULO_RETURN_IF_FAILED(op, file.GetSize(&size)) << "ulo::File.GetSize failed";
    return op.Return(0);
  } catch (...) {
    // Any exception, such as one thrown while building the path, is reported as out of memory.
    return op.Fail(ulo::result::kOutOfMemory) << "Out of memory";
  }
}

ulo::ResultCode FillImageSizingParameters(const PbeImageSizes& sizes, const ulo::types::wstring_t& componentsPath,
                                          std::uint32_t platform, ImageSizingParameters& out) noexcept {
  ulo::trace::Operation op("fde::boot::FillImageSizingParameters");
  ImageSizingParameters sizing;
  sizing.volumeSize = sizes.volumeBytes;
  sizing.transitionBrickMapSize = sizes.brickMapBytes;
  // For other platforms the loader and tiano sizes keep the values ImageSizingParameters starts
  // with.
  if (platform == LegacyBios) {
    ULO_RETURN_IF_FAILED(op, GetPlatformBinarySize(componentsPath, u"bios_ld.bin", platform, sizing.realModeLoaderSize))
        << "Error getting size of binary " << "bios_ld.bin";
    ULO_RETURN_IF_FAILED(op, GetPlatformBinarySize(componentsPath, u"bios_fv.bin", platform, sizing.tianoImageSize))
        << "Error getting size of binary " << "bios_fv.bin";
  }
  // out is written only once every step has succeeded.
  out = sizing;
  return op.Return(0);
}

ulo::ResultCode CalculatePrebootImageSize(const PbeImageSizes& sizes, const ulo::types::wstring_t& componentsPath,
                                          std::uint32_t platform, std::uint16_t sectorSize,
                                          std::uint32_t& size) noexcept {
  ulo::trace::Operation op("fde::boot::CalculatePrebootImageSize");
  ImageSizingParameters sizing;
  ULO_RETURN_IF_FAILED(op, FillImageSizingParameters(sizes, componentsPath, platform, sizing))
      << "Failed to fill image construction parameters";
  std::uint64_t bytes = 0;
  ULO_RETURN_IF_FAILED(op, CalculatePrebootImageSize(sizing, &bytes, sectorSize))
      << "Failed to calculate preboot image size";
  // Example: 0xFFFFFFFF bytes are accepted, 0x100000000 are refused.
  ULO_FAIL_IF(op, bytes > 0xFFFFFFFFull, ulo::result::kInvalidSize) << "PBE image too large for 32-bit filesystem";
  size = static_cast<std::uint32_t>(bytes);
  return op.Return(0);
}

}  // namespace fde::boot
