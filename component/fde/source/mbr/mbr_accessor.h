#pragma once
// The stateless reader of encryption MBRs: recognition with format compatibility, validation,
// the creator version, and comparison and merging that leave the disk signature bytes
// (440-445) alone. Bytes beyond 511 of a larger sector are never compared or merged.

#include <cstdint>
#include <memory>
#include <span>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "mbr/mbr_layout.h"
#include "streams/sector_stream.h"

namespace fde::mbr {

using ConstByteRange = std::span<const std::uint8_t>;
using ByteRange = std::span<std::uint8_t>;

enum MbrFormatCompatibility : std::uint32_t {
  NotFde = 0,
  Current = 1,
  Previous = 2,
  Future = 4,
};

class IMbrAccessor {
 public:
  virtual ~IMbrAccessor() = default;
  // A layout that is found but not valid is an error (0x8000005A), not a compatibility.
  virtual ulo::ResultCode RecognizeMbrFromStream(const streams::ISectorStream& stream, std::uint32_t* compatibility,
                                                 std::uint32_t* version, DiskTag* tag) noexcept = 0;
  virtual ulo::ResultCode RecognizeMbrFromBuffer(ConstByteRange mbr, std::uint32_t* compatibility,
                                                 std::uint32_t* version, DiskTag* tag) noexcept = 0;
  virtual ulo::ResultCode GetDiskTagFromStream(const streams::ISectorStream& stream, DiskTag* tag) noexcept = 0;
  virtual ulo::ResultCode ValidateMbr(ConstByteRange mbr, DiskTag* tag) noexcept = 0;
  virtual ulo::ResultCode GetCreatorVersionFromBuffer(ConstByteRange mbr, CreatorVersion* version) noexcept = 0;
  virtual ulo::ResultCode CompareMbrWithoutDiskSignature(ConstByteRange first, ConstByteRange second,
                                                         bool* equal) noexcept = 0;
  // Reads sector 0, merges the candidate into it and writes it back; nothing is validated.
  virtual ulo::ResultCode UpdateMbrWithoutDiskSignature(streams::ISectorStream& stream,
                                                        ConstByteRange candidate) noexcept = 0;
};

class MbrAccessorImpl final : public IMbrAccessor {
 public:
  ulo::ResultCode RecognizeMbrFromStream(const streams::ISectorStream& stream, std::uint32_t* compatibility,
                                         std::uint32_t* version, DiskTag* tag) noexcept override;
  ulo::ResultCode RecognizeMbrFromBuffer(ConstByteRange mbr, std::uint32_t* compatibility, std::uint32_t* version,
                                         DiskTag* tag) noexcept override;
  ulo::ResultCode GetDiskTagFromStream(const streams::ISectorStream& stream, DiskTag* tag) noexcept override;
  ulo::ResultCode ValidateMbr(ConstByteRange mbr, DiskTag* tag) noexcept override;
  ulo::ResultCode GetCreatorVersionFromBuffer(ConstByteRange mbr, CreatorVersion* version) noexcept override;
  ulo::ResultCode CompareMbrWithoutDiskSignature(ConstByteRange first, ConstByteRange second,
                                                 bool* equal) noexcept override;
  ulo::ResultCode UpdateMbrWithoutDiskSignature(streams::ISectorStream& stream,
                                                ConstByteRange candidate) noexcept override;

  // Copies bytes 0-439 and 446-511 of the candidate into the disk buffer; both must hold 512
  // bytes (else 0x8000005C).
  static ulo::ResultCode MergeMbrExceptDiskSignature(ConstByteRange candidate, ByteRange disk) noexcept;
};

// Sector 0 of the stream into `buffer` (which has no storage yet).
ulo::ResultCode ReadMbr(const streams::ISectorStream& stream, streams::AlignedBuffer& buffer) noexcept;

// 0 only for a Valid layout (0x8000005A otherwise); fills the tag when one is given.
ulo::ResultCode ValidateMbr(ConstByteRange mbr, DiskTag* tag) noexcept;

// 0 for validity Valid, else 0x8000005A.
ulo::ResultCode PerformDefaultValidation(const IMbrRecognitionResult& result) noexcept;

}  // namespace fde::mbr
