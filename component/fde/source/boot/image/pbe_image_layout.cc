/*
 * Converts the pre-boot image header between its packed little-endian form and its in-memory
 * records for four versions, and derives an image's sector regions from it. Writer and Reader are
 * cursors that move forward field by field, so the order of calls is the on-disk order; versions 5
 * and 6 share a 62-byte head, after which version 6 stores a StartupSettings record and version 5
 * its own switches. Older headers are turned into current StartupSettings, and each version's
 * counts are chained into ImageRegions. FillImageLayout builds a current header from byte sizes,
 * and CalculatePrebootImageSize sizes an image by filling one at position zero.
 */
#include "boot/image/pbe_image_layout.h"

#include "component/ulo/util/little_endian.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

using ulo::le::Read16;
using ulo::le::Read32;
using ulo::le::Read64;
using ulo::le::Write16;
using ulo::le::Write32;
using ulo::le::Write64;

// Walks a packed record field by field, in one direction or the other.
class Writer {
 public:
  // Writes through out with no bounds check, so the caller's buffer must hold the whole record
  // being encoded.
  explicit Writer(std::uint8_t* out) noexcept : p_(out) {}
  Writer& U16(std::uint16_t v) noexcept { return Put(Write16, v, 2); }
  Writer& U32(std::uint32_t v) noexcept { return Put(Write32, v, 4); }
  Writer& U64(std::uint64_t v) noexcept { return Put(Write64, v, 8); }
  std::uint8_t* position() const noexcept { return p_; }
  void Skip(std::size_t n) noexcept { p_ += n; }

 private:
  // Each field is stored at the cursor and the cursor then moves by the field's width, so chained
  // calls lay fields end to end with no padding.
  template <class F, class T>
  Writer& Put(F put, T v, std::size_t n) noexcept {
    put(p_, v);
    p_ += n;
    return *this;
  }
  std::uint8_t* p_;
};

class Reader {
 public:
  explicit Reader(const std::uint8_t* in) noexcept : p_(in) {}
  Reader& U16(std::uint16_t& v) noexcept { return Get(v, Read16(p_), 2); }
  Reader& U32(std::uint32_t& v) noexcept { return Get(v, Read32(p_), 4); }
  Reader& U64(std::uint64_t& v) noexcept { return Get(v, Read64(p_), 8); }
  const std::uint8_t* position() const noexcept { return p_; }
  void Skip(std::size_t n) noexcept { p_ += n; }

 private:
  // The value is read at the old position before the cursor moves, and the cast narrows it to the
  // field's own type.
  template <class T, class U>
  Reader& Get(T& v, U value, std::size_t n) noexcept {
    v = static_cast<T>(value);
    p_ += n;
    return *this;
  }
  const std::uint8_t* p_;
};

// The 62 bytes that versions 5 and 6 share.
template <class Layout>
void EncodeCommonHead(const Layout& h, Writer& w) noexcept {
  // This order is the on-disk layout of versions 5 and 6: four 32-bit fields, imageOffset at byte
  // 16, headerSectors at 24, the 16-bit loader count at 28, and bootLogSize ending at byte 62.
  w.U32(h.signature).U32(h.version).U32(h.headerSize).U32(h.reserved).U64(h.imageOffset).U32(h.headerSectors);
  w.U16(h.realModeLoaderSectors).U32(h.tianoImageSectors).U32(h.transitionBrickMapSectors);
  w.U32(h.mainVolumeSectors).U32(h.backupVolumeSectors).U64(h.bootLogOffset).U64(h.bootLogSize);
}

template <class Layout>
void DecodeCommonHead(Reader& r, Layout& h) noexcept {
  // Must read the fields in exactly the order EncodeCommonHead writes them.
  r.U32(h.signature).U32(h.version).U32(h.headerSize).U32(h.reserved).U64(h.imageOffset).U32(h.headerSectors);
  r.U16(h.realModeLoaderSectors).U32(h.tianoImageSectors).U32(h.transitionBrickMapSectors);
  r.U32(h.mainVolumeSectors).U32(h.backupVolumeSectors).U64(h.bootLogOffset).U64(h.bootLogSize);
}

// Whole sectors that hold `bytes`. Written as a quotient plus a remainder test so that a
// size near 2^64 cannot wrap around to a small count.
std::uint64_t SectorsFor(std::uint64_t bytes, std::uint16_t sectorSize) noexcept {
  // Example: 1025 bytes with 512-byte sectors give 2 plus 1 for the remainder, 3 sectors, and 0
  // bytes give 0; sectorSize must not be 0.
  return bytes / sectorSize + (bytes % sectorSize != 0 ? 1 : 0);
}

ImageRegions ChainRegions(std::uint64_t header, std::uint64_t loader, std::uint64_t tiano, std::uint64_t beforeMap,
                          std::uint64_t map, std::uint64_t afterMap, std::uint64_t main, std::uint64_t backup) noexcept {
  // Regions follow one another from the end of the header, in sectors from the image start;
  // beforeMap and afterMap are gaps for the extra regions older versions keep around the brick
  // map. Example: header 1, loader 2, tiano 10, map 4, main 100, backup 100 with no gaps put the
  // tiano image at 3, the map at 13, the main volume at 17, the backup at 117, and give 217 image
  // sectors.
  ImageRegions r;
  r.realModeLoaderFirst = header;
  r.realModeLoaderSectors = loader;
  r.tianoImageFirst = r.realModeLoaderFirst + loader;
  r.tianoImageSectors = tiano;
  r.transitionBrickMapFirst = r.tianoImageFirst + tiano + beforeMap;
  r.transitionBrickMapSectors = map;
  r.mainVolumeFirst = r.transitionBrickMapFirst + map + afterMap;
  r.mainVolumeSectors = main;
  r.backupVolumeFirst = r.mainVolumeFirst + main;
  r.backupVolumeSectors = backup;
  r.imageSectors = r.backupVolumeFirst + backup;
  return r;
}

}  // namespace

void EncodeStartupSettings(const StartupSettings& s, std::uint8_t* out) noexcept {
  // 22 bytes: five 32-bit fields and one 16-bit field, which puts inputDeviceFlags at offset 14.
  Writer(out).U32(s.flags).U32(s.logLevel).U32(s.reserved1).U16(s.reserved2).U32(s.inputDeviceFlags).U32(s.reserved3);
}

StartupSettings DecodeStartupSettings(const std::uint8_t* bytes) noexcept {
  StartupSettings s;
  // Reads the same 22 bytes in the same order as EncodeStartupSettings.
  Reader(bytes).U32(s.flags).U32(s.logLevel).U32(s.reserved1).U16(s.reserved2).U32(s.inputDeviceFlags).U32(s.reserved3);
  return s;
}

void EncodeHeader(const PbeImageLayout& h, std::uint8_t* out) noexcept {
  Writer w(out);
  EncodeCommonHead(h, w);
  // The settings follow the common head directly, at byte 62.
  EncodeStartupSettings(h.startupSettings, w.position());
}

void EncodeHeader(const PbeImageLayoutV5& h, std::uint8_t* out) noexcept {
  Writer w(out);
  EncodeCommonHead(h, w);
  // Version 5 ends with its own flags, log level and two reserved fields; its mouse switches are
  // bits within flags.
  w.U32(h.flags).U32(h.logLevel).U32(h.reserved1).U16(h.reserved2);
}

void EncodeHeader(const PbeImageLayoutV4& h, std::uint8_t* out) noexcept {
  // Version 4 keeps a 32-bit extraRegionSectors between the brick map and main volume counts, and
  // ends with a trace level in place of switches.
  Writer(out)
      .U32(h.signature).U32(h.version).U32(h.headerSize).U32(h.reserved).U64(h.imageOffset).U32(h.headerSectors)
      .U16(h.realModeLoaderSectors).U32(h.tianoImageSectors).U32(h.transitionBrickMapSectors)
      .U32(h.extraRegionSectors).U32(h.mainVolumeSectors).U32(h.backupVolumeSectors)
      .U64(h.bootLogOffset).U64(h.bootLogSize).U32(h.traceLevel);
}

void EncodeHeader(const PbeImageLayoutV3& h, std::uint8_t* out) noexcept {
  // Version 3 has a second reserved field before imageOffset and a 16-bit extra region between the
  // tiano and brick-map counts, so from imageOffset on no field sits at its version 4 offset.
  Writer(out)
      .U32(h.signature).U32(h.version).U32(h.headerSize).U32(h.reserved).U32(h.reserved2).U64(h.imageOffset)
      .U32(h.headerSectors).U16(h.realModeLoaderSectors).U32(h.tianoImageSectors).U16(h.extraRegion1Sectors)
      .U32(h.transitionBrickMapSectors).U32(h.extraRegion2Sectors).U32(h.mainVolumeSectors)
      .U32(h.backupVolumeSectors).U64(h.bootLogOffset).U64(h.bootLogSize).U32(h.traceLevel);
}

bool DecodeHeader(std::span<const std::uint8_t> bytes, PbeImageLayout* header) noexcept {
  // A short buffer returns false and leaves *header untouched, since the record is copied out only
  // once it is fully read; no field, signature or version included, is checked, so picking the
  // overload that matches the image's version is the caller's job.
  if (bytes.size() < PbeImageLayout::kSize) return false;
  PbeImageLayout h;
  Reader r(bytes.data());
  DecodeCommonHead(r, h);
  h.startupSettings = DecodeStartupSettings(r.position());
  *header = h;
  return true;
}

bool DecodeHeader(std::span<const std::uint8_t> bytes, PbeImageLayoutV5* header) noexcept {
  if (bytes.size() < PbeImageLayoutV5::kSize) return false;
  PbeImageLayoutV5 h;
  Reader r(bytes.data());
  DecodeCommonHead(r, h);
  r.U32(h.flags).U32(h.logLevel).U32(h.reserved1).U16(h.reserved2);
  *header = h;
  return true;
}

bool DecodeHeader(std::span<const std::uint8_t> bytes, PbeImageLayoutV4* header) noexcept {
  if (bytes.size() < PbeImageLayoutV4::kSize) return false;
  PbeImageLayoutV4 h;
  Reader(bytes.data())
      .U32(h.signature).U32(h.version).U32(h.headerSize).U32(h.reserved).U64(h.imageOffset).U32(h.headerSectors)
      .U16(h.realModeLoaderSectors).U32(h.tianoImageSectors).U32(h.transitionBrickMapSectors)
      .U32(h.extraRegionSectors).U32(h.mainVolumeSectors).U32(h.backupVolumeSectors)
      .U64(h.bootLogOffset).U64(h.bootLogSize).U32(h.traceLevel);
  *header = h;
  return true;
}

bool DecodeHeader(std::span<const std::uint8_t> bytes, PbeImageLayoutV3* header) noexcept {
  if (bytes.size() < PbeImageLayoutV3::kSize) return false;
  PbeImageLayoutV3 h;
  Reader(bytes.data())
      .U32(h.signature).U32(h.version).U32(h.headerSize).U32(h.reserved).U32(h.reserved2).U64(h.imageOffset)
      .U32(h.headerSectors).U16(h.realModeLoaderSectors).U32(h.tianoImageSectors).U16(h.extraRegion1Sectors)
      .U32(h.transitionBrickMapSectors).U32(h.extraRegion2Sectors).U32(h.mainVolumeSectors)
      .U32(h.backupVolumeSectors).U64(h.bootLogOffset).U64(h.bootLogSize).U32(h.traceLevel);
  *header = h;
  return true;
}

StartupSettings ToStartupSettings(const PbeImageLayout& header) noexcept { return header.startupSettings; }

StartupSettings ToStartupSettings(const PbeImageLayoutV5& header) noexcept {
  StartupSettings s;
  // The two mouse bits are taken out of flags and turned into input device flags; 0x241 as in the
  // migration test gives flags 0x41 and input device flags 2.
  s.flags = header.flags & ~(PbeImageLayoutV5::kDisablePs2MouseFlag | PbeImageLayoutV5::kDisableUsbMouseFlag);
  s.logLevel = header.logLevel;
  s.reserved1 = header.reserved1;
  s.reserved2 = header.reserved2;
  if ((header.flags & PbeImageLayoutV5::kDisablePs2MouseFlag) != 0) s.inputDeviceFlags |= input_device_flags::kDisablePs2Mouse;
  if ((header.flags & PbeImageLayoutV5::kDisableUsbMouseFlag) != 0) s.inputDeviceFlags |= input_device_flags::kDisableUsbMouse;
  return s;
}

namespace {
// Versions 3 and 4 kept a trace level instead of switches; only "logging on" and the
// coarse level survive.
StartupSettings FromTraceLevel(std::uint32_t traceLevel) noexcept {
  StartupSettings s;
  s.flags = startup_flags::kLogging;
  // Example: a trace level of 800 or more gives log level 1 and 799 gives 0; Logging is always set
  // for these versions.
  s.logLevel = traceLevel >= 800 ? 1 : 0;
  return s;
}
}  // namespace

StartupSettings ToStartupSettings(const PbeImageLayoutV4& header) noexcept { return FromTraceLevel(header.traceLevel); }
StartupSettings ToStartupSettings(const PbeImageLayoutV3& header) noexcept { return FromTraceLevel(header.traceLevel); }

ImageRegions GetImageRegions(const PbeImageLayout& h) noexcept {
  // Versions 5 and 6 have no gaps, so the brick map follows the tiano image directly and the main
  // volume follows the map.
  return ChainRegions(h.headerSectors, h.realModeLoaderSectors, h.tianoImageSectors, 0, h.transitionBrickMapSectors, 0,
                      h.mainVolumeSectors, h.backupVolumeSectors);
}

ImageRegions GetImageRegions(const PbeImageLayoutV5& h) noexcept {
  return ChainRegions(h.headerSectors, h.realModeLoaderSectors, h.tianoImageSectors, 0, h.transitionBrickMapSectors, 0,
                      h.mainVolumeSectors, h.backupVolumeSectors);
}

ImageRegions GetImageRegions(const PbeImageLayoutV4& h) noexcept {
  // Version 4 has one gap, after the brick map and before the main volume.
  return ChainRegions(h.headerSectors, h.realModeLoaderSectors, h.tianoImageSectors, 0, h.transitionBrickMapSectors,
                      h.extraRegionSectors, h.mainVolumeSectors, h.backupVolumeSectors);
}

ImageRegions GetImageRegions(const PbeImageLayoutV3& h) noexcept {
  // Version 3 has gaps on both sides of the brick map.
  return ChainRegions(h.headerSectors, h.realModeLoaderSectors, h.tianoImageSectors, h.extraRegion1Sectors,
                      h.transitionBrickMapSectors, h.extraRegion2Sectors, h.mainVolumeSectors, h.backupVolumeSectors);
}

ulo::ResultCode FillImageLayout(const ImageSizingParameters& sizing, const StartupSettings& settings,
                                std::uint16_t sectorSize, std::uint64_t imageFirstSector,
                                std::uint64_t bootLogFirstSector, std::uint64_t bootLogSectorCount,
                                PbeImageLayout* header) noexcept {
  const ulo::trace::Function fn("fde::boot::FillImageLayout");
  // A sector size of 0 would divide by zero; every other count below is rounded in
  // units of a power of two, as a disk's logical sector is.
  ULO_FAIL_IF(fn, sectorSize == 0 || (sectorSize & (sectorSize - 1)) != 0, ulo::result::kInvalidArgument)
      << "Sector size " << sectorSize << " is not a power of two";

  // Each header built here is of the current version with one header sector; imageOffset stays a
  // sector number, while the boot log fields below are stored in bytes.
  header->signature = kPbeImageSignature;
  header->version = PbeImageLayout::kVersion;
  header->headerSize = PbeImageLayout::kSize;
  header->reserved = 0;
  header->imageOffset = imageFirstSector;
  header->headerSectors = 1;

  const std::uint64_t loader = SectorsFor(sizing.realModeLoaderSize, sectorSize);
  // The loader count is a 16-bit field: at most 0xFFFF sectors, 33,553,920 bytes with 512-byte
  // sectors; a larger loader is refused, not truncated.
  ULO_FAIL_IF(fn, loader > 0xFFFF, ulo::result::kBufferTooSmall)
      << "Real mode loader too large for current PbeImageLayout";
  header->realModeLoaderSectors = static_cast<std::uint16_t>(loader);

  const std::uint64_t tiano = SectorsFor(sizing.tianoImageSize, sectorSize);
  // The remaining counts are 32-bit fields and get the same check against their width.
  ULO_FAIL_IF(fn, tiano > 0xFFFFFFFFu, ulo::result::kBufferTooSmall) << "Tiano image too large for current PbeImageLayout";
  header->tianoImageSectors = static_cast<std::uint32_t>(tiano);

  const std::uint64_t map = SectorsFor(sizing.transitionBrickMapSize, sectorSize);
  ULO_FAIL_IF(fn, map > 0xFFFFFFFFu, ulo::result::kBufferTooSmall)
      << "Transition brick map too large for current PbeImageLayout";
  header->transitionBrickMapSectors = static_cast<std::uint32_t>(map);

  const std::uint64_t volume = SectorsFor(sizing.volumeSize, sectorSize);
  ULO_FAIL_IF(fn, volume > 0xFFFFFFFFu, ulo::result::kBufferTooSmall) << "Main volume too large for current PbeImageLayout";
  header->mainVolumeSectors = static_cast<std::uint32_t>(volume);
  // The backup volume gets the main volume's size, so an image holds two volumes of equal length.
  header->backupVolumeSectors = header->mainVolumeSectors;

  // A byte position past 2^64 would wrap and point the pre-boot programs elsewhere.
  ULO_FAIL_IF(fn, bootLogFirstSector > UINT64_MAX / sectorSize || bootLogSectorCount > UINT64_MAX / sectorSize,
              ulo::result::kInvalidArgument)
      << "Boot log location does not fit in 64-bit byte offsets";
  // Cannot overflow after the division test above; sector 90000 with 512-byte sectors becomes byte
  // 46,080,000.
  header->bootLogOffset = bootLogFirstSector * sectorSize;
  header->bootLogSize = bootLogSectorCount * sectorSize;

  header->startupSettings = settings;
  return 0;
}

ulo::ResultCode CalculatePrebootImageSize(const ImageSizingParameters& sizing, std::uint64_t* size,
                                          std::uint16_t sectorSize) noexcept {
  const ulo::trace::Function fn("fde::boot::CalculatePrebootImageSize");
  PbeImageLayout header;
  // Image and boot log positions are passed as 0 because the region chain counts from the image
  // start and leaves the boot log out, so only the sizes matter; the total includes the header
  // sector, and the 217-sector example above gives 111,104 bytes with 512-byte sectors.
  ULO_RETURN_IF_FAILED(fn, FillImageLayout(sizing, StartupSettings{}, sectorSize, 0, 0, 0, &header))
      << "Failed to fill pbe image layout";
  *size = GetImageRegions(header).imageSectors * sectorSize;
  return 0;
}

}  // namespace fde::boot
