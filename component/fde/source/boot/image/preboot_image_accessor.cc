/*
 * Gives access to a pre-boot image on a sector stream through one templated accessor per header
 * version, plus the factories that make accessors and two readers used in recovery. Each accessor
 * owns the image stream and a copy of the header record. Every query first checks that copy's
 * recognition, then either derives a location from GetImageRegions or opens a relative sector
 * stream over one region. The factories read a version 6 header from sector 0, build a new version
 * 6 header from sizing parameters without writing it, or try versions 6, 5, 4 and 3 in that order.
 * The recovery readers copy raw header and boot log sectors from a disk without building an
 * accessor.
 */
#include "boot/image/preboot_image_accessor.h"

#include <cstring>
#include <new>
#include <string_view>

#include "boot/image/sector_io/write_buffer_to_sector_stream.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/numeric.h"
#include "streams/create_relative_sector_stream.h"
#include "streams/stream_helpers.h"

namespace fde::boot {
namespace {

// The qualified names the trace lines of one accessor class carry.
struct AccessorNames {
  std::string_view getStartupSettings;
  std::string_view setStartupSettings;
  std::string_view getImageLocation;
  std::string_view getBootLogLocation;
  std::string_view getTransitionBrickMapLocation;
  std::string_view getTianoImageStream;
  std::string_view getTransitionBrickMapStream;
  std::string_view getPbeVolumeStreams;
  std::string_view getRealModeLoaderStream;
  std::string_view writeHeader;
  std::string_view readAndVerifyHeader;
};

// Relies on string literal concatenation, so `cls` must be a literal: "fde::boot::"
// "PrebootImageAccessorV6" "::WriteHeader" becomes one constant string at compile time.
#define FDE_BOOT_ACCESSOR_NAMES(cls)                                                                     \
  AccessorNames {                                                                                       \
    "fde::boot::" cls "::GetStartupSettings", "fde::boot::" cls "::SetStartupSettings",                 \
        "fde::boot::" cls "::GetImageLocation", "fde::boot::" cls "::GetBootLogLocation",               \
        "fde::boot::" cls "::GetTransitionBrickMapLocation", "fde::boot::" cls "::GetTianoImageStream", \
        "fde::boot::" cls "::GetTransitionBrickMapStream", "fde::boot::" cls "::GetPbeVolumeStreams",   \
        "fde::boot::" cls "::GetRealModeLoaderStream", "fde::boot::" cls "::WriteHeader",               \
        "fde::boot::" cls "::ReadAndVerifyHeader"                                                       \
  }

// The primary template is only declared, so instantiating an accessor for any record other than
// the four below fails to compile.
template <class Layout>
struct AccessorTraits;
template <>
struct AccessorTraits<PbeImageLayout> {
  static constexpr AccessorNames kNames = FDE_BOOT_ACCESSOR_NAMES("PrebootImageAccessorV6");
  // The suffix appears only in TryVersion's trace messages.
  static constexpr const char* kSuffix = "V6";
};
template <>
struct AccessorTraits<PbeImageLayoutV5> {
  static constexpr AccessorNames kNames = FDE_BOOT_ACCESSOR_NAMES("PrebootImageAccessorV5");
  static constexpr const char* kSuffix = "V5";
};
template <>
struct AccessorTraits<PbeImageLayoutV4> {
  static constexpr AccessorNames kNames = FDE_BOOT_ACCESSOR_NAMES("PrebootImageAccessorV4");
  static constexpr const char* kSuffix = "V4";
};
template <>
struct AccessorTraits<PbeImageLayoutV3> {
  static constexpr AccessorNames kNames = FDE_BOOT_ACCESSOR_NAMES("PrebootImageAccessorV3");
  static constexpr const char* kSuffix = "V3";
};

#undef FDE_BOOT_ACCESSOR_NAMES

constexpr const char* kInvalidHeaderText = "Pre-boot image header is not valid";

}  // namespace

// One implementation over the header record of each version; the versions differ only in
// their record, its recognition, its settings conversion and its region chain.
template <class Layout>
class PrebootImageAccessorImpl final : public IPrebootImageAccessor {
  using Traits = AccessorTraits<Layout>;

 public:
  // The header is copied as given and not checked here; recognition is deferred to each call.
  PrebootImageAccessorImpl(SectorStreamPtr stream, const Layout& header) noexcept
      : stream_(std::move(stream)), header_(header) {}

  // Needs no recognised header: it stores this layout's kVersion, for example 6 for
  // PbeImageLayout, and returns that same number.
  std::uint32_t GetVersion(std::uint32_t* version) const noexcept override {
    *version = Layout::kVersion;
    return *version;
  }

  ulo::ResultCode GetStartupSettings(StartupSettings* settings) const noexcept override {
    const ulo::trace::Function fn(Traits::kNames.getStartupSettings);
    // A default Layout{} has signature 0 and fails this check, so an accessor whose header was
    // never read or filled answers kInvalidResult.
    ULO_FAIL_IF(fn, !IsRecognized(header_), ulo::result::kInvalidResult) << kInvalidHeaderText;
    *settings = ToStartupSettings(header_);
    return 0;
  }

  ulo::ResultCode SetStartupSettings(const StartupSettings& settings) noexcept override {
    const ulo::trace::Function fn(Traits::kNames.setStartupSettings);
    ULO_FAIL_IF(fn, !IsRecognized(header_), ulo::result::kInvalidResult) << kInvalidHeaderText;
    // Only PbeImageLayout has a startupSettings member; the discarded branch is not instantiated
    // for the older records, so the assignment compiles. The change stays in memory until
    // WriteHeader puts it on disk.
    if constexpr (std::is_same_v<Layout, PbeImageLayout>) {
      header_.startupSettings = settings;
      return 0;
    } else {
      return fn.Fail(ulo::result::kNotImplemented) << "Startup settings are only written to version 6 images";
    }
  }

  // Both values are in sectors: the image's disk position from imageOffset and the total count
  // including the header and any extra regions of versions 3 and 4.
  ulo::ResultCode GetImageLocation(Extent* sectors) const noexcept override {
    const ulo::trace::Function fn(Traits::kNames.getImageLocation);
    ULO_FAIL_IF(fn, !IsRecognized(header_), ulo::result::kInvalidResult) << kInvalidHeaderText;
    *sectors = Extent{header_.imageOffset, GetImageRegions(header_).imageSectors};
    return 0;
  }

  ulo::ResultCode GetBootLogLocation(Extent* sectors) const noexcept override {
    const ulo::trace::Function fn(Traits::kNames.getBootLogLocation);
    ULO_FAIL_IF(fn, !IsRecognized(header_), ulo::result::kInvalidResult) << kInvalidHeaderText;
    // The boot log place is stored in bytes and answered in sectors, so both values must divide
    // evenly; the zero test also keeps the division below from dividing by zero.
    const std::uint16_t s = stream_->GetSectorSize();
    // Example with 512-byte sectors: offset 1048576 and size 65536 give {2048, 128}; an offset of
    // 1000 fails with kInvalidSize.
    ULO_FAIL_IF(fn, s == 0 || header_.bootLogOffset % s != 0 || header_.bootLogSize % s != 0, ulo::result::kInvalidSize)
        << "Boot log location " << ExtentText(Extent{header_.bootLogOffset, header_.bootLogSize})
        << " is not whole sectors of " << s << " bytes";
    *sectors = Extent{header_.bootLogOffset / s, header_.bootLogSize / s};
    return 0;
  }

  ulo::ResultCode GetTransitionBrickMapLocation(Extent* bytes) const noexcept override {
    const ulo::trace::Function fn(Traits::kNames.getTransitionBrickMapLocation);
    ULO_FAIL_IF(fn, !IsRecognized(header_), ulo::result::kInvalidResult) << kInvalidHeaderText;
    const ImageRegions regions = GetImageRegions(header_);
    // Unlike the stream getters, this answers a disk position in bytes, so the image's own offset
    // is added first: imageOffset 2048 and a map starting at image sector 100 with 512-byte
    // sectors give 2148 * 512 = 1099776.
    const std::uint64_t s = stream_->GetSectorSize();
    // imageOffset comes from the disk: a position past 2^64 bytes would wrap to a place
    // that has nothing to do with the image.
    std::uint64_t firstSector = 0;
    ULO_FAIL_IF(fn,
                !numeric::TryAdd(header_.imageOffset, regions.transitionBrickMapFirst, &firstSector) ||
                    (s != 0 && firstSector > UINT64_MAX / s),
                ulo::result::kInvalidSize)
        << "Transition brick map position overflows, image offset " << header_.imageOffset;
    *bytes = Extent{firstSector * s, regions.transitionBrickMapSectors * s};
    return 0;
  }

  // Region offsets from GetImageRegions count from the image start, and stream_ holds the header
  // at its sector 0, so the window is opened without adding imageOffset.
  ulo::ResultCode GetTianoImageStream(SectorStreamPtr* stream) const noexcept override {
    const ImageRegions r = GetImageRegions(header_);
    return CreateRegionStream(Traits::kNames.getTianoImageStream, Extent{r.tianoImageFirst, r.tianoImageSectors}, stream);
  }

  ulo::ResultCode GetTransitionBrickMapStream(SectorStreamPtr* stream) const noexcept override {
    const ImageRegions r = GetImageRegions(header_);
    return CreateRegionStream(Traits::kNames.getTransitionBrickMapStream,
                              Extent{r.transitionBrickMapFirst, r.transitionBrickMapSectors}, stream);
  }

  ulo::ResultCode GetPbeVolumeStreams(PbeVolumeStreamPair* streams) const noexcept override {
    const ulo::trace::Function fn(Traits::kNames.getPbeVolumeStreams);
    // Recognition is checked inside CreateRegionStream, so the region values computed here are
    // used only after that check passes.
    const ImageRegions r = GetImageRegions(header_);
    SectorStreamPtr main;
    // Both streams are made before either output is set; if the backup one fails, the main one is
    // released and `streams` keeps its old contents.
    ULO_RETURN_IF_FAILED(fn, CreateRegionStream(fn.name(), Extent{r.mainVolumeFirst, r.mainVolumeSectors}, &main))
        << "Failed to create main volume stream";
    SectorStreamPtr backup;
    ULO_RETURN_IF_FAILED(fn,
                         CreateRegionStream(fn.name(), Extent{r.backupVolumeFirst, r.backupVolumeSectors}, &backup))
        << "Failed to create backup volume stream";
    streams->first = std::move(main);
    streams->second = std::move(backup);
    return 0;
  }

  ulo::ResultCode GetRealModeLoaderStream(SectorStreamPtr* stream) const noexcept override {
    const ImageRegions r = GetImageRegions(header_);
    return CreateRegionStream(Traits::kNames.getRealModeLoaderStream,
                              Extent{r.realModeLoaderFirst, r.realModeLoaderSectors}, stream);
  }

  ulo::ResultCode WriteHeader() noexcept override {
    const ulo::trace::Function fn(Traits::kNames.writeHeader);
    // Refuses to put an unrecognised record on disk; this path answers kInvalidArgument where the
    // getters answer kInvalidResult.
    ULO_FAIL_IF(fn, !IsRecognized(header_), ulo::result::kInvalidArgument) << kInvalidHeaderText;
    streams::AlignedBuffer sector;
    ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(*stream_, sector, 1))
        << "Failed to allocate header sector";
    // A sector smaller than the record, for example 84 bytes for version 6, cannot hold it.
    ULO_FAIL_IF(fn, sector.size() < Layout::kSize, ulo::result::kInvalidSize)
        << "Sector of " << sector.size() << " bytes cannot hold the image header";
    // Zeroing first makes every byte past kSize in the written sector 0 rather than whatever the
    // buffer held.
    FillBuffer(sector, 0);
    EncodeHeader(header_, sector.data());
    // The header always goes to sector 0 of the image stream, the sector ReadAndVerifyHeader
    // reads.
    ULO_RETURN_IF_FAILED(fn, streams::WriteBufferToSectorStream(*stream_, sector, 0)) << "Failed to write header";
    return 0;
  }

  // Takes the header from sector 0 when it passes this version's recognition; otherwise
  // 0x80000071 and the header copy stays as it was.
  ulo::ResultCode ReadAndVerifyHeader() noexcept {
    const ulo::trace::Function fn(Traits::kNames.readAndVerifyHeader);
    streams::AlignedBuffer sector;
    ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(*stream_, sector, 1))
        << "Failed to allocate header sector";
    ULO_RETURN_IF_FAILED(fn, streams::ReadBufferFromSectorStream(*stream_, sector, 0)) << "Failed to read header";
    // Decoding into a local keeps header_ unchanged on failure; DecodeHeader refuses a buffer
    // shorter than kSize, and the version check keeps a 76-byte version 3 header from being taken
    // as version 5 or the reverse.
    Layout header;
    ULO_FAIL_IF(fn, !DecodeHeader(streams::MakeBufferView(std::as_const(sector)), &header) || !IsRecognized(header),
                ulo::result::kInvalidResult)
        << "Image header is not of version " << Layout::kVersion;
    header_ = header;
    return 0;
  }

 private:
  // Shared by all region getters. The caller passes its own trace name, so failures are reported
  // under the public method's name.
  ulo::ResultCode CreateRegionStream(std::string_view name, const Extent& region, SectorStreamPtr* out) const noexcept {
    const ulo::trace::Function fn(name);
    ULO_FAIL_IF(fn, !IsRecognized(header_), ulo::result::kInvalidResult) << kInvalidHeaderText;
    SectorStreamPtr window;
    ULO_RETURN_IF_FAILED(fn, streams::CreateRelativeSectorStream(stream_, region, &window))
        << "Failed to create region stream " << ExtentText(region);
    *out = std::move(window);
    return 0;
  }

  SectorStreamPtr stream_;
  Layout header_;
};

using PrebootImageAccessorV3 = PrebootImageAccessorImpl<PbeImageLayoutV3>;
using PrebootImageAccessorV4 = PrebootImageAccessorImpl<PbeImageLayoutV4>;
using PrebootImageAccessorV5 = PrebootImageAccessorImpl<PbeImageLayoutV5>;
using PrebootImageAccessorV6 = PrebootImageAccessorImpl<PbeImageLayout>;

namespace {

// make_shared may throw std::bad_alloc, and an escaping exception from a noexcept function ends
// the program, so allocation failure is turned into nullptr.
template <class Layout>
std::shared_ptr<PrebootImageAccessorImpl<Layout>> MakeAccessor(SectorStreamPtr stream, const Layout& header) noexcept {
  try {
    return std::make_shared<PrebootImageAccessorImpl<Layout>>(std::move(stream), header);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// One step of the newest-first search: 1 when recognised (handed out), 0 when not, or a
// failure that ends the search.
template <class Layout>
ulo::ResultCode TryVersion(const ulo::trace::Function& fn, const SectorStreamPtr& stream,
                           std::shared_ptr<IPrebootImageAccessor>* accessor) noexcept {
  // The empty record is only a placeholder; ReadAndVerifyHeader replaces it or the candidate is
  // dropped.
  auto candidate = MakeAccessor(stream, Layout{});
  if (candidate == nullptr) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to allocate image accessor "
                                                   << AccessorTraits<Layout>::kSuffix;
  }
  // Any failure, an I/O error included, counts as not recognised here and lets the search go on to
  // the next version.
  if (ulo::Failed(candidate->ReadAndVerifyHeader())) {
    fn.Note() << "Image doesn't recognized as " << AccessorTraits<Layout>::kSuffix;
    return 0;
  }
  *accessor = std::move(candidate);
  // A positive 1 is kept apart from 0 so the caller can tell found from not recognised.
  return 1;
}

}  // namespace

ulo::ResultCode CreatePrebootImageAccessor(SectorStreamPtr imageStream,
                                           std::shared_ptr<IPrebootImageAccessor>* accessor) noexcept {
  const ulo::trace::Function fn("fde::boot::CreatePrebootImageAccessor");
  // Only version 6 is accepted here; older images are rejected with ReadAndVerifyHeader's failure.
  auto candidate = MakeAccessor(std::move(imageStream), PbeImageLayout{});
  ULO_FAIL_IF(fn, candidate == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate image accessor";
  ULO_RETURN_IF_FAILED(fn, candidate->ReadAndVerifyHeader()) << "Failed to read and verify header";
  *accessor = std::move(candidate);
  return 0;
}

ulo::ResultCode CreatePrebootImageAccessor(const ImageSizingParameters& sizing, const StartupSettings& settings,
                                           std::uint64_t imageFirstSector, std::uint64_t bootLogFirstSector,
                                           std::uint64_t bootLogSectorCount, SectorStreamPtr imageStream,
                                           std::shared_ptr<IPrebootImageAccessor>* accessor) noexcept {
  const ulo::trace::Function fn("fde::boot::CreatePrebootImageAccessor");
  PbeImageLayout header;
  // The sector size comes from the stream so the region counts match the disk. On failure the
  // partly filled header is dropped and never handed out.
  ULO_RETURN_IF_FAILED(fn, FillImageLayout(sizing, settings, imageStream->GetSectorSize(), imageFirstSector,
                                           bootLogFirstSector, bootLogSectorCount, &header))
      << "Failed to fill pbe image layout";
  // Nothing is written yet; the caller must call WriteHeader to put this header into sector 0.
  auto candidate = MakeAccessor(std::move(imageStream), header);
  ULO_FAIL_IF(fn, candidate == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate image accessor";
  *accessor = std::move(candidate);
  return 0;
}

ulo::ResultCode CreatePrebootImageAccessorForAnyVersion(SectorStreamPtr imageStream,
                                                        std::shared_ptr<IPrebootImageAccessor>* accessor) noexcept {
  const ulo::trace::Function fn("fde::boot::CreatePrebootImageAccessorForAnyVersion");
  // Newest first. Versions 5 and 3 share a size, and the version field decides between them.
  for (auto attempt : {&TryVersion<PbeImageLayout>, &TryVersion<PbeImageLayoutV5>, &TryVersion<PbeImageLayoutV4>,
                       &TryVersion<PbeImageLayoutV3>}) {
    const ulo::ResultCode rc = attempt(fn, imageStream, accessor);
    // A negative code is a failure and ends the search; 1 means found and becomes 0. `accessor` is
    // set only in the found case.
    if (rc != 0) return rc < 0 ? rc : 0;
  }
  // Reached only when all four versions declined without an error.
  return fn.Fail(ulo::result::kInvalidVersion) << "PBE image doesn't recognized";
}

// Copies raw sectors at the given disk places without decoding them. The header read is always one
// sector, whatever headerLocation.length says beyond being nonzero, and a zero-length extent
// leaves that output untouched.
ulo::ResultCode GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                           const Extent& headerLocation,
                                                           const Extent& bootLogLocation,
                                                           streams::AlignedBuffer* header,
                                                           streams::AlignedBuffer* bootLog) noexcept {
  ulo::trace::Operation op("fde::boot::GetPrebootImageHeaderAndBootLogForRecovery");
  if (headerLocation.length != 0) {
    streams::AlignedBuffer buffer;
    ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(disk, buffer, 1))
        << "Failed to allocate buffer for PBE image header";
    ULO_RETURN_IF_FAILED(op, streams::ReadBufferFromSectorStream(disk, buffer, headerLocation.offset))
        << "Failed to read PBE image header";
    *header = std::move(buffer);
  }
  if (bootLogLocation.length != 0) {
    streams::AlignedBuffer buffer;
    ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(disk, buffer, bootLogLocation.length))
        << "Failed to allocate buffer for boot log";
    ULO_RETURN_IF_FAILED(op, streams::ReadBufferFromSectorStream(disk, buffer, bootLogLocation.offset))
        << "Failed to read boot log";
    *bootLog = std::move(buffer);
  }
  return op.Return(0);
}

ulo::ResultCode GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                           streams::AlignedBuffer* header,
                                                           streams::AlignedBuffer* bootLog, Extent* headerLocation,
                                                           Extent* bootLogLocation,
                                                           std::uint64_t imageFirstSector) noexcept {
  ulo::trace::Operation op("fde::boot::GetPrebootImageHeaderAndBootLogForRecovery");
  streams::AlignedBuffer headerBuffer;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(disk, headerBuffer, 1))
      << "Could not allocate buffer for PBE image header";
  // The header sector is handed out even when it turns out unrecognisable, so recovery can still
  // inspect its bytes.
  ULO_RETURN_IF_FAILED(op, streams::ReadBufferFromSectorStream(disk, headerBuffer, imageFirstSector))
      << "Could not read PBE image header";
  *header = std::move(headerBuffer);
  *headerLocation = Extent{imageFirstSector, 1};
  *bootLogLocation = Extent{0, 0};

  PbeImageLayout layout;
  // Only a version 6 header is decoded; any other sector ends here with bootLogLocation {0, 0} and
  // no boot log.
  if (!DecodeHeader(streams::MakeBufferView(std::as_const(*header)), &layout) || !IsRecognized(layout)) {
    return op.Return(0);
  }
  const std::uint16_t s = disk.GetSectorSize();
  // The byte values are truncated to whole sectors, for example size 65600 with 512-byte sectors
  // gives 128.
  const Extent location{layout.bootLogOffset / s, layout.bootLogSize / s};
  if (location.length != 0) {
    // The header is read in the middle of a recovery and nothing has vouched for it yet:
    // its boot log place must lie on this disk before a buffer of its size is made.
    std::uint64_t end = 0;
    // Example: offset 2048 and length 128 give end 2176, which must not exceed the disk's sector
    // count.
    ULO_FAIL_IF(op, !numeric::TryAdd(location.offset, location.length, &end) || end > disk.GetStreamSize(),
                ulo::result::kInvalidSize)
        << "Boot log location " << ExtentText(location) << " lies beyond the disk of " << disk.GetStreamSize()
        << " sectors";
    streams::AlignedBuffer logBuffer;
    ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(disk, logBuffer, location.length))
        << "Failed to allocate buffer for boot log";
    ULO_RETURN_IF_FAILED(op, streams::ReadBufferFromSectorStream(disk, logBuffer, location.offset))
        << "Failed to read boot log";
    *bootLog = std::move(logBuffer);
  }
  *bootLogLocation = location;
  return op.Return(0);
}

void FillBuffer(streams::IAlignedBuffer& buffer, std::uint8_t value) noexcept {
  // Skipping the memset for an empty buffer avoids handing memset a data pointer that need not
  // point anywhere.
  if (buffer.size() != 0) std::memset(buffer.data(), value, buffer.size());
}

}  // namespace fde::boot
