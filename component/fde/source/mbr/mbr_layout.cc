/*
 * Classifies a buffer holding an MBR by finding the disk-tag magic and reading the header around
 * it. RecognizeMbr locates the tag with FindFdeTag and picks a result class from the header's
 * algorithm and digest-size fields: none found, unknown, version 3 (20-byte digest) or modern
 * (4-byte digest). Each result class grades itself through CheckMbrLayoutValidity, which rehashes
 * the tag with HashRecalculate and compares the digest with the stored one. Every read is
 * bounds-checked first with IsDataPointerValid. Only a Valid result is lowered to LayoutIncorrect
 * when the surrounding fields do not fit or do not make sense.
 */
#include "mbr/mbr_layout.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "component/ulo/util/trace/operation.h"
#include "crypto/digest_context.h"
#include "mbr/byte_order.h"

namespace fde::mbr {
namespace {

using ulo::trace::Code;
namespace level = ulo::trace_level;

// RecognizeMbr accepts a header only when its algorithm field equals this value; any other value
// yields the unknown-version result.
constexpr std::uint32_t kSha1Algorithm = crypto::kDigestAlgorithmSha1;

// Truncates a pointer to 32 bits for trace messages only; nothing compares or dereferences the
// result.
std::uint32_t PointerCode(const void* p) noexcept {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Whether a structure of `size` bytes starting `before` bytes ahead of the tag lies inside
// [begin, end). The tag always lies inside the buffer; offsets are compared, so that no
// pointer outside the buffer is ever formed.
bool IsDataPointerValid(const std::uint8_t* tag, const std::uint8_t* begin, const std::uint8_t* end,
                        std::size_t size, std::size_t before = 0) noexcept {
  const ulo::trace::Function fn("fde::mbr::`anonymous-namespace'::IsDataPointerValid");
  if (tag == nullptr) {
    fn.Failed(ulo::result::kInvalidArgument) << "Invalid data pointer";
    return false;
  }
  const std::size_t tag_offset = static_cast<std::size_t>(tag - begin);
  const std::size_t buffer_size = static_cast<std::size_t>(end - begin);
  // Checks offsets, not pointers. For example, a 512-byte buffer with the tag at 350 and size 90
  // passes because 350 <= 512 - 90 = 422. A version 3 check (size 98, before 8) passes because 342
  // <= 414. The `size <= buffer_size` test keeps `buffer_size - size` from wrapping around.
  const bool inside = tag_offset >= before && size <= buffer_size && tag_offset - before <= buffer_size - size;
  if (!inside) {
    // This address is used only in the trace text and may lie outside the buffer.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(tag) - before;
    fn.Failed(ulo::result::kInvalidArgument) << "It's impossible to cast blob to data, because blob [" << Code(PointerCode(begin))
                                << ";" << Code(PointerCode(end)) << ")" << " cannot contain data ["
                                << Code(static_cast<std::uint32_t>(start)) << ";"
                                << Code(static_cast<std::uint32_t>(start + size)) << ")";
  }
  return inside;
}

// The validity of the header at `tag`, of one generation: the digest size and the size of
// the structure that must fit from the tag on.
std::uint32_t CheckMbrLayoutValidity(const std::uint8_t* begin, const std::uint8_t* end, const std::uint8_t* tag,
                                     std::size_t digest_size, std::size_t structure_size) noexcept {
  const ulo::trace::Function fn("fde::mbr::`anonymous-namespace'::CheckMbrLayoutValidity");
  // Twenty bytes holds either accepted digest size: 20 for version 3 and 4 for modern headers.
  std::array<std::uint8_t, 20> digest{};
  // The hash runs before the bounds check below. It reads only the 58 bytes that FindFdeTag
  // already guaranteed. It fails if the header's stored digest size differs from `digest_size`.
  if (const ulo::ResultCode rc = HashRecalculate(tag, digest.data(), digest.data() + digest_size); rc < 0) {
    fn.ResultNote(rc) << "Failed to calculate digest of MBR layout header";
    return Invalid;
  }
  if (!IsDataPointerValid(tag, begin, end, structure_size)) {
    fn.ResultNote(ulo::result::kInvalidSize) << "Buffer cannot hold specific MBR layout";
    return Invalid;
  }
  const std::uint16_t stored_size = le::Read16(tag + kDigestSizeOffset);
  // Compares the stored digest at tag+58 over the stored size. This equals `digest_size` here,
  // because HashRecalculate rejected any mismatch. The 72- and 90-byte structure checks above
  // cover these bytes.
  const bool digest_valid = std::memcmp(tag + kDigestOffset, digest.data(), stored_size) == 0;
  const bool tag_valid = DiskTag::FromBytes(tag).IsValid();
  if (digest_valid && tag_valid) {
    fn.Failed(0, level::kInfo) << "Digest and disk tag are valid";
    return Valid;
  }
  // A sound tag with a wrong digest is reported as DigestMismatch. A broken tag is always Invalid,
  // whatever the digest.
  if (tag_valid) {
    fn.Failed(0) << "Disk tag is valid, but digest is not";
    return DigestMismatch;
  }
  if (digest_valid) {
    fn.Failed(0) << "Digest is valid, but disk tag is not";
    return Invalid;
  }
  fn.Failed(0) << "Neither disk tag nor digest is valid";
  return Invalid;
}

// Returned when no tag magic is found: validity NotFound, and every other getter gives zero or a
// default value.
class MbrRecognitionResultNotFound final : public IMbrRecognitionResult {
 public:
  std::uint32_t GetValidity() const noexcept override { return NotFound; }
  std::uint8_t GetVersion() const noexcept override { return 0; }
  DiskTag GetHeader() const noexcept override { return DiskTag(); }
  std::uint64_t GetPbeImageLocation() const noexcept override { return 0; }
  std::uint8_t GetOperationMode() const noexcept override { return 0; }
  CreatorVersion GetCreatorVersion() const noexcept override { return {}; }
};

// Returned for an unaccepted algorithm or digest size: the tag bytes are kept, but validity is
// Invalid and the other fields are zero.
class MbrRecognitionResultUnknownVersion final : public IMbrRecognitionResult {
 public:
  explicit MbrRecognitionResultUnknownVersion(const DiskTag& tag) noexcept : tag_(tag) {}
  std::uint32_t GetValidity() const noexcept override { return Invalid; }
  std::uint8_t GetVersion() const noexcept override { return 0; }
  DiskTag GetHeader() const noexcept override { return tag_; }
  std::uint64_t GetPbeImageLocation() const noexcept override { return 0; }
  std::uint8_t GetOperationMode() const noexcept override { return 0; }
  CreatorVersion GetCreatorVersion() const noexcept override { return {}; }

 private:
  DiskTag tag_;
};

// Version 3 headers carry no version byte, operation mode or creator version. Mode is reported as
// the fixed value 1, and the creator version is empty.
class MbrRecognitionResultV3 final : public IMbrRecognitionResult {
 public:
  std::uint32_t GetValidity() const noexcept override { return validity_; }
  std::uint8_t GetVersion() const noexcept override { return 3; }
  DiskTag GetHeader() const noexcept override { return tag_; }
  std::uint64_t GetPbeImageLocation() const noexcept override { return pbe_image_location_; }
  std::uint8_t GetOperationMode() const noexcept override { return 1; }
  CreatorVersion GetCreatorVersion() const noexcept override { return {}; }

  ulo::ResultCode Recognize(const std::uint8_t* begin, const std::uint8_t* end, const std::uint8_t* tag) noexcept {
    ulo::trace::Operation op("fde::mbr::MbrRecognitionResultV3::Recognize");
    validity_ = CheckMbrLayoutValidity(begin, end, tag, kV3DigestSize, kFdeMbrLayoutHeaderSize);
    tag_ = DiskTag::FromBytes(tag);
    // The pre-boot location sits 8 bytes before the tag, so the 98-byte window must fit starting
    // there. When it does not, the location stays 0. Validity is lowered only if it was Valid, so
    // DigestMismatch and Invalid are kept.
    if (IsDataPointerValid(tag, begin, end, kBootMbrLayoutV3Size, 8)) {
      pbe_image_location_ = le::Read64(tag - 8);
    } else if (validity_ == Valid) {
      op.Failed(0) << "Failed to cast FdeMbrLayoutHeader to BootMbrLayoutV3";
      validity_ = LayoutIncorrect;
    }
    // Always returns 0; problems are reported through validity only.
    return op.Return(0);
  }

 private:
  std::uint32_t validity_ = Invalid;
  DiskTag tag_;
  std::uint64_t pbe_image_location_ = 0;
};

// Result for headers with a 4-byte digest. The version byte, operation mode, creator version and,
// for version 5, the pre-boot location are read after the tag and its digest.
class MbrRecognitionResultModern final : public IMbrRecognitionResult {
 public:
  std::uint32_t GetValidity() const noexcept override { return validity_; }
  std::uint8_t GetVersion() const noexcept override { return version_; }
  DiskTag GetHeader() const noexcept override { return tag_; }
  std::uint64_t GetPbeImageLocation() const noexcept override { return pbe_image_location_; }
  std::uint8_t GetOperationMode() const noexcept override { return operation_mode_; }
  CreatorVersion GetCreatorVersion() const noexcept override { return creator_version_; }

  ulo::ResultCode Recognize(const std::uint8_t* begin, const std::uint8_t* end, const std::uint8_t* tag) noexcept {
    ulo::trace::Operation op("fde::mbr::MbrRecognitionResultModern::Recognize");
    validity_ = CheckMbrLayoutValidity(begin, end, tag, kModernDigestSize, kMbrDigestBaseSize);
    tag_ = DiskTag::FromBytes(tag);
    // Fields are filled even when the digest or tag failed, so getters show what was stored. Only
    // a Valid result is lowered to LayoutIncorrect.
    if (!FillFieldsAndCheckIsLayoutCorrect(begin, end, tag) && validity_ == Valid) {
      op.Failed(0) << "Modern MBR layout is not correct";
      validity_ = LayoutIncorrect;
    }
    op.Note() << "Found MBR V" << static_cast<std::uint32_t>(version_);
    return op.Return(0);
  }

 private:
  // Returns false when any field is implausible: a version below 5, a zero mode, an all-zero
  // creator version, or a version 5 header that does not fit in 90 bytes. Fields that pass are
  // still stored when others fail.
  bool FillFieldsAndCheckIsLayoutCorrect(const std::uint8_t* begin, const std::uint8_t* end,
                                         const std::uint8_t* tag) noexcept {
    const ulo::trace::Function fn("fde::mbr::MbrRecognitionResultModern::FillFieldsAndCheckIsLayoutCorrect");
    if (!IsDataPointerValid(tag, begin, end, kMbrDigestBaseSize)) {
      fn.Failed(0) << "Failed to cast FdeMbrLayoutHeader to MbrDigestBase";
      return false;
    }
    bool correct = true;
    const std::uint8_t version = tag[kVersionOffset];
    if (version >= kCurrentLayoutVersion) {
      version_ = version;
    } else {
      fn.Failed(0) << "Incorrect version: " << static_cast<std::uint32_t>(version);
      correct = false;
    }
    const std::uint8_t mode = tag[kOperationModeOffset];
    if (mode != 0) {
      operation_mode_ = mode;
    } else {
      fn.Failed(0) << "Incorrect operation mode: " << static_cast<std::uint32_t>(mode);
      correct = false;
    }
    CreatorVersion creator;
    // Reads four little-endian u16 values at tag+64 to tag+70, all inside the 72 bytes checked
    // above.
    for (std::size_t i = 0; i < 4; ++i) creator.parts[i] = le::Read16(tag + kCreatorVersionOffset + 2 * i);
    if (creator != CreatorVersion{}) {
      creator_version_ = creator;
    } else {
      fn.Failed(0) << "Incorrect creator version: " << creator.parts[0] << "." << creator.parts[1] << "."
                   << creator.parts[2] << "." << creator.parts[3];
      correct = false;
    }
    // The pre-boot location is read only for exactly version 5. For later versions it stays 0, and
    // the result depends only on the checks above.
    if (version != kCurrentLayoutVersion) return correct;
    if (!IsDataPointerValid(tag, begin, end, kFdeMbrLayoutV5Size)) {
      fn.Failed(0) << "Failed to cast MbrDigestBase to FdeMbrLayoutV5";
      return false;
    }
    pbe_image_location_ = le::Read64(tag + kPbeImageLocationOffset);
    return correct;
  }

  std::uint32_t validity_ = Invalid;
  DiskTag tag_;
  std::uint8_t version_ = 0;
  std::uint8_t operation_mode_ = 0;
  CreatorVersion creator_version_;
  std::uint64_t pbe_image_location_ = 0;
};

// Builds a Result without throwing and lets it inspect the header. `*out` is set only when
// Recognize succeeds; a failed allocation gives kOutOfMemory and leaves `*out` unchanged.
template <class Result>
ulo::ResultCode Recognize(const std::uint8_t* begin, const std::uint8_t* end, const std::uint8_t* tag,
                          std::unique_ptr<IMbrRecognitionResult>* out) noexcept {
  const ulo::trace::Function fn("fde::mbr::`anonymous-namespace'::Recognize");
  std::unique_ptr<Result> result(new (std::nothrow) Result());
  if (!result) return fn.Fail(ulo::result::kOutOfMemory) << "Failed to create recognition result";
  if (const ulo::ResultCode rc = result->Recognize(begin, end, tag); rc < 0)
    return fn.Fail(rc) << "Failed to recognize MBR";
  *out = std::move(result);
  fn.Failed(0, level::kInfo) << "MBR is recognized";
  return 0;
}

}  // namespace

const std::uint8_t* FindFdeTag(const std::uint8_t* data, std::uint32_t size, std::uint32_t minimum) noexcept {
  if (data == nullptr || size < minimum || size < kDiskTagMagic.size()) return nullptr;
  // Last start offset that leaves `minimum` bytes, and at least the magic's length, before the
  // end. For a 512-byte sector and minimum 58, this gives 454 when the magic is no longer than 58
  // bytes.
  const std::uint32_t last = size - std::max<std::uint32_t>(minimum, kDiskTagMagic.size());
  for (std::uint32_t p = 0; p <= last; ++p)
    if (std::memcmp(data + p, kDiskTagMagic.data(), kDiskTagMagic.size()) == 0) return data + p;
  return nullptr;
}

// The algorithm and digest size are taken from the header itself, at offsets 52 and 56. The output
// range must match the stored size exactly, so the 4-byte and 20-byte forms each get their own
// length.
ulo::ResultCode HashRecalculate(const std::uint8_t* header, std::uint8_t* begin, std::uint8_t* end) noexcept {
  const ulo::trace::Function fn("fde::mbr::HashRecalculate");
  const std::uint16_t digest_size = le::Read16(header + kDigestSizeOffset);
  const std::size_t output_size = static_cast<std::size_t>(end - begin);
  if (output_size != digest_size)
    return fn.Fail(ulo::result::kInvalidSize) << "Passed digest has size " << static_cast<std::uint64_t>(output_size)
                                 << " bytes, but mbrLayoutHeader.cryptoDigestSize is equal to " << digest_size
                                 << " bytes";
  crypto::DigestContext context;
  if (const ulo::ResultCode rc = context.Initialize(le::Read32(header + kAlgorithmOffset)); rc < 0)
    return fn.Fail(rc) << "Failed to initialize hasher";
  // Only the 52 tag bytes are hashed; the algorithm, size and digest fields are not covered.
  context.Update(header, header + DiskTag::kSize);
  context.Finalize(begin, end);
  return 0;
}

ulo::ResultCode RecognizeMbr(const std::uint8_t* begin, const std::uint8_t* end,
                             std::unique_ptr<IMbrRecognitionResult>* result) noexcept {
  const ulo::trace::Function fn("fde::mbr::RecognizeMbr");
  const std::size_t size = static_cast<std::size_t>(end - begin);
  // Clamps buffers over 4 GiB to the 32-bit size FindFdeTag takes, so only the first 0xFFFFFFFF
  // bytes are searched.
  const std::uint32_t size32 = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  // kTagSearchMinimum (58) makes sure the algorithm and digest-size fields read just below lie
  // inside the buffer.
  const std::uint8_t* tag = FindFdeTag(begin, size32, kTagSearchMinimum);
  if (tag == nullptr) {
    std::unique_ptr<IMbrRecognitionResult> not_found(new (std::nothrow) MbrRecognitionResultNotFound());
    if (!not_found) return fn.Fail(ulo::result::kOutOfMemory) << "Failed to create MBR recognition result";
    *result = std::move(not_found);
    fn.Failed(0, level::kInfo) << "Cannot find FDE tag (buffer size: " << static_cast<std::uint64_t>(size) << ")";
    return 0;
  }
  const std::uint16_t digest_size = le::Read16(tag + kDigestSizeOffset);
  if (le::Read32(tag + kAlgorithmOffset) != kSha1Algorithm ||
      (digest_size != kV3DigestSize && digest_size != kModernDigestSize)) {
    std::unique_ptr<IMbrRecognitionResult> unknown(
        new (std::nothrow) MbrRecognitionResultUnknownVersion(DiskTag::FromBytes(tag)));
    if (!unknown) return fn.Fail(ulo::result::kOutOfMemory) << "Failed to create MBR recognition result";
    *result = std::move(unknown);
    fn.Failed(0, level::kInfo) << "Unknown FDE MBR version";
    return 0;
  }
  // The layout generation is chosen by digest size, not by a version byte: 20 means version 3, and
  // 4 means modern.
  if (digest_size == kV3DigestSize) {
    const ulo::ResultCode rc = Recognize<MbrRecognitionResultV3>(begin, end, tag, result);
    fn.Failed(rc, rc < 0 ? level::kError : level::kInfo) << "V3 recognition finished";
    return rc;
  }
  fn.Note() << "Found modern MBR version";
  const ulo::ResultCode rc = Recognize<MbrRecognitionResultModern>(begin, end, tag, result);
  fn.Failed(rc, rc < 0 ? level::kError : level::kInfo) << "Modern MBR recognition finished";
  return rc;
}

}  // namespace fde::mbr
