/*
 * Builds sector-0 contents that carry the encryption layout. Each Compose method gets the disk
 * stream from the DiskStreamSource and keeps the disk's own sector 0 in originalMbr. It then
 * builds a custom buffer from a boot template, from that original sector or from a freshly
 * composed portable FS image, and stamps the layout in with InitializeMbrLayout. For boot and
 * secondary disks, customMbr and diskImage are one buffer; for removable disks, diskImage is the
 * whole portable image and customMbr an AlignedBufferView over its first bytes. Outside this file
 * the class is reached only through CreateMbrConstructor.
 */
#include "mbr/mbr_constructor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/operation.h"
#include "component/ulo/version.h"
#include "mbr/aligned_buffer_view.h"
#include "mbr/byte_order.h"
#include "mbr/mbr_layout.h"
#include "streams/stream_helpers.h"

namespace fde::mbr {
namespace {

// The copy from the original stops here, so the custom MBR keeps the template's bytes from 510 on.
constexpr std::size_t kPartitionTableCopyEnd = 510;

// Turns std::bad_alloc into a null pointer, which the noexcept callers report as
// kUnspecifiedError.
std::shared_ptr<streams::AlignedBuffer> MakeEmptyBuffer() noexcept {
  try {
    return std::make_shared<streams::AlignedBuffer>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// `out` is set only after the allocation and the read both succeed; on failure it keeps its
// previous value.
ulo::ResultCode ReadOriginalMbrFromDisk(const streams::ISectorStream& stream,
                                        std::shared_ptr<streams::IAlignedBuffer>* out) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrConstructorImpl::ReadOriginalMbrFromDisk");
  auto buffer = MakeEmptyBuffer();
  if (!buffer) return fn.Fail(ulo::result::kUnspecifiedError) << "failed to construct original MBR buffer";
  // One sector, so the original MBR is as long as the stream's sector. ComposeForRemovableDisk
  // sizes its view from that length.
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(stream, *buffer, 1))
      << "failed to allocate buffer for orignal MBR";
  ULO_RETURN_IF_FAILED(fn, streams::ReadBufferFromSectorStream(stream, *buffer, 0)) << "failed to read MBR from disk";
  *out = std::move(buffer);
  return 0;
}

// Keeps the template's bytes before kDiskSignatureOffset and takes everything from there up to
// byte 510 from the disk's own sector 0. The disk therefore keeps its signature and partition
// table under the template's code. Both buffers need at least 510 bytes; otherwise the function
// returns kInvalidSize and copies nothing.
ulo::ResultCode SetPartitionTableForCustomMbrForBootDisk(const streams::IAlignedBuffer& original,
                                                         streams::IAlignedBuffer& custom) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrConstructorImpl::SetPartitionTableForCustomMbrForBootDisk");
  if (original.size() < kPartitionTableCopyEnd)
    return fn.Fail(ulo::result::kInvalidSize) << "original MBR has invalid size: " << original.size()
                                 << ", expected at least: " << static_cast<std::uint32_t>(kPartitionTableCopyEnd)
                                 << " bytes";
  if (custom.size() < kPartitionTableCopyEnd)
    return fn.Fail(ulo::result::kInvalidSize) << "custom MBR has invalid size: " << custom.size()
                                 << ", expected at least: " << static_cast<std::uint32_t>(kPartitionTableCopyEnd)
                                 << " bytes";
  std::memcpy(custom.data() + kDiskSignatureOffset, original.data() + kDiskSignatureOffset,
              kPartitionTableCopyEnd - kDiskSignatureOffset);
  return 0;
}

class MbrConstructorImpl final : public IMbrConstructor {
 public:
  MbrConstructorImpl() : reader_name_(u"fde_portable_reader.exe") {}

  ulo::ResultCode ComposeForBootDisk(const DiskStreamSource& disk, const DiskTag& tag, std::uint8_t operation_mode,
                                     std::uint64_t pbe_image_sector, const streams::IAlignedBuffer& boot_mbr_template,
                                     ComposedMbr* out) noexcept override {
    const ulo::trace::Function fn("fde::mbr::MbrConstructorImpl::ComposeForBootDisk");
    std::shared_ptr<streams::ISectorStream> stream;
    ULO_RETURN_IF_FAILED(fn, disk(stream)) << "failed to get disk stream";
    // From here on, a failure can leave out->originalMbr filled while customMbr and diskImage stay
    // unset.
    ULO_RETURN_IF_FAILED(fn, ReadOriginalMbrFromDisk(*stream, &out->originalMbr)) << "failed to read original MBR";
    auto custom = MakeEmptyBuffer();
    if (!custom) return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create custom FS buffer";
    ULO_RETURN_IF_FAILED(fn, custom->CopyFrom(boot_mbr_template)) << "failed to copy original MBR to custom";
    ULO_RETURN_IF_FAILED(fn, SetPartitionTableForCustomMbrForBootDisk(*out->originalMbr, *custom))
        << "failed to set partition table for custom MBR";
    ULO_RETURN_IF_FAILED(fn, InitializeMbrLayout(tag, operation_mode, pbe_image_sector, *custom))
        << "failed to initialize MBR layout";
    // customMbr copies the pointer before diskImage takes it by move; in the other order customMbr
    // would be null. Both then share one buffer.
    out->customMbr = custom;
    out->diskImage = std::move(custom);
    return 0;
  }

  ulo::ResultCode ComposeForSecondaryDisk(const DiskStreamSource& disk, const DiskTag& tag, std::uint8_t operation_mode,
                                          ComposedMbr* out) noexcept override {
    const ulo::trace::Function fn("fde::mbr::MbrConstructorImpl::ComposeForSecondaryDisk");
    std::shared_ptr<streams::ISectorStream> stream;
    ULO_RETURN_IF_FAILED(fn, disk(stream)) << "failed to get disk stream";
    ULO_RETURN_IF_FAILED(fn, ReadOriginalMbrFromDisk(*stream, &out->originalMbr)) << "failed to read original MBR";
    auto custom = MakeEmptyBuffer();
    if (!custom) return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create custom FS buffer";
    // The custom MBR starts as the disk's own sector 0, so its code and partition table stay as
    // they were. pbe_image_sector is passed as 0.
    ULO_RETURN_IF_FAILED(fn, custom->CopyFrom(*out->originalMbr)) << "failed to copy original MBR to custom";
    ULO_RETURN_IF_FAILED(fn, InitializeMbrLayout(tag, operation_mode, 0, *custom)) << "failed to initialize MBR layout";
    out->customMbr = custom;
    out->diskImage = std::move(custom);
    return 0;
  }

  ulo::ResultCode ComposeForRemovableDisk(const DiskStreamSource& disk, const DiskTag& tag, std::uint8_t operation_mode,
                                          const PortableFsParameters& parameters, ComposedMbr* out) noexcept override {
    const ulo::trace::Function fn("fde::mbr::MbrConstructorImpl::ComposeForRemovableDisk");
    std::shared_ptr<streams::ISectorStream> stream;
    ULO_RETURN_IF_FAILED(fn, disk(stream)) << "failed to get disk stream";
    ULO_RETURN_IF_FAILED(fn, ReadOriginalMbrFromDisk(*stream, &out->originalMbr)) << "failed to read original MBR";
    std::shared_ptr<streams::IAlignedBuffer> image;
    ULO_RETURN_IF_FAILED(fn, ComposePortableFsForRemovableDisk(parameters, *stream, &image))
        << "failed to compose portable FS";
    // The layout goes into the image's first bytes, because the custom MBR of a removable disk is
    // the first sector of the portable image.
    ULO_RETURN_IF_FAILED(fn, InitializeMbrLayout(tag, operation_mode, 0, *image)) << "failed to initialize MBR layout";
    std::shared_ptr<streams::AlignedBufferView> view;
    try {
      view = std::make_shared<streams::AlignedBufferView>(image);
    } catch (const std::bad_alloc&) {
      return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create sub range buffer";
    }
    // The view is as long as the disk's original sector 0. SetRange fails when the image is
    // shorter than that or when its data is not aligned as it reports.
    ULO_RETURN_IF_FAILED(fn, view->SetRange(out->originalMbr->size())) << "failed to set range for buffer";
    out->diskImage = std::move(image);
    // The view holds the image through a shared_ptr, so customMbr keeps the image alive even
    // without diskImage.
    out->customMbr = std::move(view);
    return 0;
  }

  ulo::ResultCode ComputePortableFsSize(const DiskStreamSource& disk, const PortableFsParameters& parameters,
                                        std::uint32_t* size) noexcept override {
    const ulo::trace::Function fn("fde::mbr::MbrConstructorImpl::ComputePortableFsSize");
    std::shared_ptr<streams::ISectorStream> stream;
    ULO_RETURN_IF_FAILED(fn, disk(stream)) << "failed to get disk stream";
    streams::AlignedBuffer image;
    // The whole image is composed only to read its size and is then dropped.
    ULO_RETURN_IF_FAILED(fn, ComposePortableFs(parameters, *stream, reader_name_, image))
        << "failed to compose portable FS";
    *size = image.size();
    return 0;
  }

 private:
  ulo::ResultCode ComposePortableFsForRemovableDisk(const PortableFsParameters& parameters,
                                                    const streams::ISectorStream& stream,
                                                    std::shared_ptr<streams::IAlignedBuffer>* out) noexcept {
    const ulo::trace::Function fn("fde::mbr::MbrConstructorImpl::ComposePortableFsForRemovableDisk");
    auto image = MakeEmptyBuffer();
    if (!image) return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create portable FS buffer";
    ULO_RETURN_IF_FAILED(fn, ComposePortableFs(parameters, stream, reader_name_, *image))
        << "failed to compose portable FS";
    fn.Note() << "portable FS for removable disk created";
    *out = std::move(image);
    return 0;
  }

  // Passed to every ComposePortableFs call.
  ulo::types::wstring_t reader_name_;
};

}  // namespace

ulo::ResultCode InitializeMbrLayout(const DiskTag& tag, std::uint8_t operation_mode, std::uint64_t pbe_image_sector,
                                    streams::IAlignedBuffer& custom) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrConstructorImpl::InitializeMbrLayout");
  // A buffer shorter than kDiskSignatureOffset is refused with kInvalidSize before anything is
  // written.
  if (custom.size() < kDiskSignatureOffset)
    return fn.Fail(ulo::result::kInvalidSize) << "custom MBR has insufficient size: " << custom.size();
  if (!tag.IsValid()) return fn.Fail(ulo::result::kInvalidArgument) << "disk tag is invalid";
  std::uint8_t* header = custom.data() + kLayoutOffset;
  // The whole layout area is zeroed first, so the digest area and any field not written below
  // start at 0.
  std::fill_n(header, kFdeMbrLayoutV5Size, std::uint8_t{0});
  std::memcpy(header, tag.bytes().data(), DiskTag::kSize);
  // Multi-byte fields are written little-endian through le::.
  le::Write32(header + kAlgorithmOffset, 2);
  le::Write16(header + kDigestSizeOffset, kModernDigestSize);
  header[kVersionOffset] = kCurrentLayoutVersion;
  header[kOperationModeOffset] = operation_mode;
  const ulo::Version version = ulo::GetProductVersion();
  // The creator version is stored as four 16-bit fields at +0, +2, +4 and +6: major, minor, build,
  // revision.
  le::Write16(header + kCreatorVersionOffset, version.major);
  le::Write16(header + kCreatorVersionOffset + 2, version.minor);
  le::Write16(header + kCreatorVersionOffset + 4, version.build);
  le::Write16(header + kCreatorVersionOffset + 6, version.revision);
  // The boot image's sector for a boot disk; the secondary and removable paths pass 0.
  le::Write64(header + kPbeImageLocationOffset, pbe_image_sector);
  // The hash runs last, after every other field is written, and gets the header start and the
  // bounds of the digest area, which was zeroed above.
  ULO_RETURN_IF_FAILED(fn, HashRecalculate(header, header + kDigestOffset, header + kDigestOffset + kModernDigestSize))
      << "failed to compute hash of MBR layout";
  return 0;
}

// On std::bad_alloc the function returns kOutOfMemory and leaves *out unchanged.
ulo::ResultCode CreateMbrConstructor(std::unique_ptr<IMbrConstructor>* out) noexcept {
  try {
    *out = std::make_unique<MbrConstructorImpl>();
  } catch (const std::bad_alloc&) {
    return ulo::result::kOutOfMemory;
  }
  return 0;
}

}  // namespace fde::mbr
