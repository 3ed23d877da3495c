#pragma once
// The pre-boot image header in the four versions the system recognises, the start-up
// switches it carries, and the layout computation of a new image.
//
// The image is one run of sectors: header (one sector), real-mode loader, Tiano image,
// transition brick map, main volume, backup volume (versions 3 and 4 have extra regions in
// that chain). Only version 6 is ever written; the older ones are read for migration.
// The records are packed little-endian on disk: 32-bit fields stand at odd offsets, so they
// are always encoded and decoded field by field, never copied as structs. The pre-boot
// programs read the same bytes at boot time.

#include <cstddef>
#include <cstdint>
#include <span>

#include "component/ulo/result/result_code.h"

namespace fde::boot {

// "QVPE" read as a little-endian 32-bit value.
inline constexpr std::uint32_t kPbeImageSignature = 0x45505651u;

namespace startup_flags {
inline constexpr std::uint32_t kLogging = 0x1;
inline constexpr std::uint32_t kUseBiosUsbLegacySupport = 0x40;
inline constexpr std::uint32_t kLogUefiHandles = 0x80;
}  // namespace startup_flags

namespace input_device_flags {
inline constexpr std::uint32_t kDisablePs2Mouse = 0x1;
inline constexpr std::uint32_t kDisableUsbMouse = 0x2;
}  // namespace input_device_flags

// The pre-boot programs' start-up switches (22 bytes on disk).
struct StartupSettings {
  static constexpr std::size_t kSize = 22;

  std::uint32_t flags = 0;
  std::uint32_t logLevel = 0;
  std::uint32_t reserved1 = 0;
  std::uint16_t reserved2 = 0;
  std::uint32_t inputDeviceFlags = 0;
  std::uint32_t reserved3 = 0;

  friend bool operator==(const StartupSettings&, const StartupSettings&) = default;
};

// The boot log's verbosity for one of the system's trace levels (0 to 1000).
constexpr std::uint32_t LogLevelFromTraceLevel(std::uint32_t traceLevel) noexcept {
  if (traceLevel >= 900) return 3;
  if (traceLevel >= 800) return 1;
  return 0;
}

// Version 6, the only header written (84 bytes). Region sizes and imageOffset count
// sectors; the boot log's place counts bytes.
struct PbeImageLayout {
  static constexpr std::uint32_t kVersion = 6;
  static constexpr std::size_t kSize = 84;

  std::uint32_t signature = 0;
  std::uint32_t version = 0;
  std::uint32_t headerSize = 0;
  std::uint32_t reserved = 0;
  std::uint64_t imageOffset = 0;
  std::uint32_t headerSectors = 0;
  std::uint16_t realModeLoaderSectors = 0;
  std::uint32_t tianoImageSectors = 0;
  std::uint32_t transitionBrickMapSectors = 0;
  std::uint32_t mainVolumeSectors = 0;
  std::uint32_t backupVolumeSectors = 0;
  std::uint64_t bootLogOffset = 0;
  std::uint64_t bootLogSize = 0;
  StartupSettings startupSettings;

  friend bool operator==(const PbeImageLayout&, const PbeImageLayout&) = default;
};

// Version 5 (76 bytes): version 6 up to bootLogSize, then a 14-byte settings record whose
// flags also carry the two mouse switches in bits 8 and 9.
struct PbeImageLayoutV5 {
  static constexpr std::uint32_t kVersion = 5;
  static constexpr std::size_t kSize = 76;
  static constexpr std::uint32_t kDisablePs2MouseFlag = 0x100;
  static constexpr std::uint32_t kDisableUsbMouseFlag = 0x200;

  std::uint32_t signature = 0;
  std::uint32_t version = 0;
  std::uint32_t headerSize = 0;
  std::uint32_t reserved = 0;
  std::uint64_t imageOffset = 0;
  std::uint32_t headerSectors = 0;
  std::uint16_t realModeLoaderSectors = 0;
  std::uint32_t tianoImageSectors = 0;
  std::uint32_t transitionBrickMapSectors = 0;
  std::uint32_t mainVolumeSectors = 0;
  std::uint32_t backupVolumeSectors = 0;
  std::uint64_t bootLogOffset = 0;
  std::uint64_t bootLogSize = 0;
  std::uint32_t flags = 0;
  std::uint32_t logLevel = 0;
  std::uint32_t reserved1 = 0;
  std::uint16_t reserved2 = 0;

  friend bool operator==(const PbeImageLayoutV5&, const PbeImageLayoutV5&) = default;
};

// Version 4 (70 bytes): an extra region between the transition brick map and the main volume.
struct PbeImageLayoutV4 {
  static constexpr std::uint32_t kVersion = 4;
  static constexpr std::size_t kSize = 70;

  std::uint32_t signature = 0;
  std::uint32_t version = 0;
  std::uint32_t headerSize = 0;
  std::uint32_t reserved = 0;
  std::uint64_t imageOffset = 0;
  std::uint32_t headerSectors = 0;
  std::uint16_t realModeLoaderSectors = 0;
  std::uint32_t tianoImageSectors = 0;
  std::uint32_t transitionBrickMapSectors = 0;
  std::uint32_t extraRegionSectors = 0;
  std::uint32_t mainVolumeSectors = 0;
  std::uint32_t backupVolumeSectors = 0;
  std::uint64_t bootLogOffset = 0;
  std::uint64_t bootLogSize = 0;
  std::uint32_t traceLevel = 0;

  friend bool operator==(const PbeImageLayoutV4&, const PbeImageLayoutV4&) = default;
};

// Version 3 (76 bytes): one extra region before and one after the transition brick map.
struct PbeImageLayoutV3 {
  static constexpr std::uint32_t kVersion = 3;
  static constexpr std::size_t kSize = 76;

  std::uint32_t signature = 0;
  std::uint32_t version = 0;
  std::uint32_t headerSize = 0;
  std::uint32_t reserved = 0;
  std::uint32_t reserved2 = 0;
  std::uint64_t imageOffset = 0;
  std::uint32_t headerSectors = 0;
  std::uint16_t realModeLoaderSectors = 0;
  std::uint32_t tianoImageSectors = 0;
  std::uint16_t extraRegion1Sectors = 0;
  std::uint32_t transitionBrickMapSectors = 0;
  std::uint32_t extraRegion2Sectors = 0;
  std::uint32_t mainVolumeSectors = 0;
  std::uint32_t backupVolumeSectors = 0;
  std::uint64_t bootLogOffset = 0;
  std::uint64_t bootLogSize = 0;
  std::uint32_t traceLevel = 0;

  friend bool operator==(const PbeImageLayoutV3&, const PbeImageLayoutV3&) = default;
};

// ---- Codec -------------------------------------------------------------------------------
// Encode writes exactly kSize bytes at `out`; Decode reads kSize bytes and returns false,
// leaving `header` untouched, when `bytes` is shorter. Neither judges the content.

void EncodeStartupSettings(const StartupSettings& settings, std::uint8_t* out) noexcept;
StartupSettings DecodeStartupSettings(const std::uint8_t* bytes) noexcept;

void EncodeHeader(const PbeImageLayout& header, std::uint8_t* out) noexcept;
void EncodeHeader(const PbeImageLayoutV5& header, std::uint8_t* out) noexcept;
void EncodeHeader(const PbeImageLayoutV4& header, std::uint8_t* out) noexcept;
void EncodeHeader(const PbeImageLayoutV3& header, std::uint8_t* out) noexcept;

bool DecodeHeader(std::span<const std::uint8_t> bytes, PbeImageLayout* header) noexcept;
bool DecodeHeader(std::span<const std::uint8_t> bytes, PbeImageLayoutV5* header) noexcept;
bool DecodeHeader(std::span<const std::uint8_t> bytes, PbeImageLayoutV4* header) noexcept;
bool DecodeHeader(std::span<const std::uint8_t> bytes, PbeImageLayoutV3* header) noexcept;

// ---- Recognition and settings ------------------------------------------------------------

// Signature, size and version together: 76 bytes belong to versions 3 and 5, so a header is
// only ever taken for the version it names with the size that version has.
template <class Layout>
constexpr bool IsRecognized(const Layout& header) noexcept {
  return header.signature == kPbeImageSignature && header.headerSize == Layout::kSize &&
         header.version == Layout::kVersion;
}

StartupSettings ToStartupSettings(const PbeImageLayout& header) noexcept;
StartupSettings ToStartupSettings(const PbeImageLayoutV5& header) noexcept;
StartupSettings ToStartupSettings(const PbeImageLayoutV4& header) noexcept;
StartupSettings ToStartupSettings(const PbeImageLayoutV3& header) noexcept;

// ---- Regions -----------------------------------------------------------------------------

// Where each region starts within the image and how long it is, in sectors; the extra
// regions of versions 3 and 4 only shift the regions behind them.
struct ImageRegions {
  std::uint64_t realModeLoaderFirst = 0;
  std::uint64_t realModeLoaderSectors = 0;
  std::uint64_t tianoImageFirst = 0;
  std::uint64_t tianoImageSectors = 0;
  std::uint64_t transitionBrickMapFirst = 0;
  std::uint64_t transitionBrickMapSectors = 0;
  std::uint64_t mainVolumeFirst = 0;
  std::uint64_t mainVolumeSectors = 0;
  std::uint64_t backupVolumeFirst = 0;
  std::uint64_t backupVolumeSectors = 0;
  // Every region, extra ones and the header included.
  std::uint64_t imageSectors = 0;
};

// The sums cannot overflow: at most eight 32-bit counts.
ImageRegions GetImageRegions(const PbeImageLayout& header) noexcept;
ImageRegions GetImageRegions(const PbeImageLayoutV5& header) noexcept;
ImageRegions GetImageRegions(const PbeImageLayoutV4& header) noexcept;
ImageRegions GetImageRegions(const PbeImageLayoutV3& header) noexcept;

// ---- Layout of a new image ---------------------------------------------------------------

// Byte sizes of the image's parts; volumeSize is the size of each of the two volumes.
struct ImageSizingParameters {
  std::uint64_t realModeLoaderSize = 0;
  std::uint64_t tianoImageSize = 0;
  std::uint64_t transitionBrickMapSize = 0;
  std::uint64_t volumeSize = 0;
};

// Fills a version 6 header for an image at `imageFirstSector` whose boot log area is
// {bootLogFirstSector, bootLogSectorCount}. 0x80000044 when a region's sector count does not
// fit its field (the header is then partly filled and must not be used). No I/O.
ulo::ResultCode FillImageLayout(const ImageSizingParameters& sizing, const StartupSettings& settings,
                                std::uint16_t sectorSize, std::uint64_t imageFirstSector,
                                std::uint64_t bootLogFirstSector, std::uint64_t bootLogSectorCount,
                                PbeImageLayout* header) noexcept;

// The byte size of a new image laid out from `sizing`, header sector included.
ulo::ResultCode CalculatePrebootImageSize(const ImageSizingParameters& sizing, std::uint64_t* size,
                                          std::uint16_t sectorSize) noexcept;

}  // namespace fde::boot
