#pragma once
// The one way into a pre-boot image: an accessor holds the image's sector stream and a copy
// of its header, and turns the header's region sizes into stream windows, disk locations
// and settings. One class per header version behind one interface; the creators pick it.
//
//   std::shared_ptr<IPrebootImageAccessor> image;
//   if (Failed(CreatePrebootImageAccessorForAnyVersion(set.prebootImage, &image))) ...
//   Extent log;
//   image->GetBootLogLocation(&log);
//
// Every operation but GetVersion first checks the header and answers 0x80000071 when it
// never passed its version's recognition (WriteHeader: 0x80000046). A failing operation
// leaves its out arguments untouched and the accessor usable.

#include <cstdint>
#include <memory>
#include <utility>

#include "boot/image/pbe_image_layout.h"
#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/common/extent.h"
#include "streams/sector_stream.h"

namespace fde::boot {

using SectorStreamPtr = std::shared_ptr<streams::ISectorStream>;
// Main volume first, backup second.
using PbeVolumeStreamPair = std::pair<SectorStreamPtr, SectorStreamPtr>;

class IPrebootImageAccessor {
 public:
  virtual ~IPrebootImageAccessor() = default;
  // 3, 4, 5 or 6 by class; stores it in `version` and returns it.
  virtual std::uint32_t GetVersion(std::uint32_t* version) const noexcept = 0;
  virtual ulo::ResultCode GetStartupSettings(StartupSettings* settings) const noexcept = 0;
  // Version 6 keeps the record in its header copy (WriteHeader makes it durable); older
  // versions answer 0x80000043.
  virtual ulo::ResultCode SetStartupSettings(const StartupSettings& settings) noexcept = 0;
  // {first sector on the disk, sector count of every region}.
  virtual ulo::ResultCode GetImageLocation(Extent* sectors) const noexcept = 0;
  // In sectors; 0x8000005C when the header's byte offset or size is not whole sectors.
  virtual ulo::ResultCode GetBootLogLocation(Extent* sectors) const noexcept = 0;
  // In bytes on the disk.
  virtual ulo::ResultCode GetTransitionBrickMapLocation(Extent* bytes) const noexcept = 0;
  virtual ulo::ResultCode GetTianoImageStream(SectorStreamPtr* stream) const noexcept = 0;
  virtual ulo::ResultCode GetTransitionBrickMapStream(SectorStreamPtr* stream) const noexcept = 0;
  virtual ulo::ResultCode GetPbeVolumeStreams(PbeVolumeStreamPair* streams) const noexcept = 0;
  virtual ulo::ResultCode GetRealModeLoaderStream(SectorStreamPtr* stream) const noexcept = 0;
  // The header in sector 0 of the image, zeros after it.
  virtual ulo::ResultCode WriteHeader() noexcept = 0;
};

// An existing image of version 6; another version fails with 0x80000071.
ulo::ResultCode CreatePrebootImageAccessor(SectorStreamPtr imageStream,
                                           std::shared_ptr<IPrebootImageAccessor>* accessor) noexcept;

// A new version 6 image laid out by FillImageLayout. Writes nothing: the caller writes the
// header with WriteHeader once the image is complete.
ulo::ResultCode CreatePrebootImageAccessor(const ImageSizingParameters& sizing, const StartupSettings& settings,
                                           std::uint64_t imageFirstSector, std::uint64_t bootLogFirstSector,
                                           std::uint64_t bootLogSectorCount, SectorStreamPtr imageStream,
                                           std::shared_ptr<IPrebootImageAccessor>* accessor) noexcept;

// An existing image of any version, newest first; 0x8000005B when none recognises it.
ulo::ResultCode CreatePrebootImageAccessorForAnyVersion(SectorStreamPtr imageStream,
                                                        std::shared_ptr<IPrebootImageAccessor>* accessor) noexcept;

// Recovery reads straight off a disk-level stream (disk sector numbers). A zero count leaves
// its buffer untouched.
ulo::ResultCode GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                           const Extent& headerLocation,
                                                           const Extent& bootLogLocation,
                                                           streams::AlignedBuffer* header,
                                                           streams::AlignedBuffer* bootLog) noexcept;

// Reads the sector at imageFirstSector and, when it holds a version 6 header, the boot log
// area it names. Anything else there (an older version, no image) is not an error: the boot
// log location is then {0, 0}. A boot log place that lies outside the disk gives 0x8000005C
// before anything is allocated.
ulo::ResultCode GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                           streams::AlignedBuffer* header,
                                                           streams::AlignedBuffer* bootLog, Extent* headerLocation,
                                                           Extent* bootLogLocation,
                                                           std::uint64_t imageFirstSector) noexcept;

// Sets every byte of the buffer to `value`.
void FillBuffer(streams::IAlignedBuffer& buffer, std::uint8_t value) noexcept;

}  // namespace fde::boot
