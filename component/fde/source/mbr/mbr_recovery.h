#pragma once
// The MBR of one disk when the encryption MBR is inspected, replaced or undone: sector 0 is
// read once into a cache, questions are answered from the cache, an override merges another
// MBR into it (keeping the disk signature bytes), WriteMbr puts it back, and plain MBRs are
// generated for restoring the disk.

#include <cstdint>
#include <memory>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "mbr/mbr_accessor.h"
#include "streams/sector_stream.h"

namespace fde::mbr {

class IMbrRecovery {
 public:
  virtual ~IMbrRecovery() = default;
  virtual ulo::ResultCode GetMbr(std::vector<std::uint8_t>* mbr) noexcept = 0;
  virtual ulo::ResultCode ValidateMbr() noexcept = 0;
  virtual ulo::ResultCode CompareMbrWithoutDiskSignature(ConstByteRange first, ConstByteRange second,
                                                         bool* equal) noexcept = 0;
  // Only the cache changes; nothing reaches the disk until WriteMbr.
  virtual ulo::ResultCode TryToOverrideMbr(ConstByteRange given, bool* overridden, bool validate) noexcept = 0;
  virtual ulo::ResultCode WriteMbr(bool validate) noexcept = 0;
  // The tag of a Valid layout only.
  virtual ulo::ResultCode GetDiskTag(DiskTag* tag) noexcept = 0;
  // The stored tag and the validity, whatever the validity is.
  virtual ulo::ResultCode GetDiskTagEx(DiskTag* tag, std::uint32_t* validity) noexcept = 0;
  virtual ulo::ResultCode GetPbeImageLocation(std::uint64_t* first_sector, std::uint32_t* validity) noexcept = 0;
  // Plain boot code in front of the disk's own signature and partition table; only from a
  // valid encryption MBR, into a buffer of the cached sector's size.
  virtual ulo::ResultCode GenerateOriginalMbr(streams::IAlignedBuffer& out) noexcept = 0;
  // The disk's sector 0, read afresh, with `given` merged in except the signature bytes.
  virtual ulo::ResultCode MakeMbrBuffer(ConstByteRange given, streams::AlignedBuffer& out) noexcept = 0;
};

class MbrRecoveryImpl final : public IMbrRecovery {
 public:
  explicit MbrRecoveryImpl(std::shared_ptr<streams::ISectorStream> disk) noexcept : disk_(std::move(disk)) {}

  // Fills the cache from the disk; run once, when the recovery is handed out.
  ulo::ResultCode ReadMbr() noexcept;

  ulo::ResultCode GetMbr(std::vector<std::uint8_t>* mbr) noexcept override;
  ulo::ResultCode ValidateMbr() noexcept override;
  ulo::ResultCode CompareMbrWithoutDiskSignature(ConstByteRange first, ConstByteRange second,
                                                 bool* equal) noexcept override;
  ulo::ResultCode TryToOverrideMbr(ConstByteRange given, bool* overridden, bool validate) noexcept override;
  ulo::ResultCode WriteMbr(bool validate) noexcept override;
  ulo::ResultCode GetDiskTag(DiskTag* tag) noexcept override;
  ulo::ResultCode GetDiskTagEx(DiskTag* tag, std::uint32_t* validity) noexcept override;
  ulo::ResultCode GetPbeImageLocation(std::uint64_t* first_sector, std::uint32_t* validity) noexcept override;
  ulo::ResultCode GenerateOriginalMbr(streams::IAlignedBuffer& out) noexcept override;
  ulo::ResultCode MakeMbrBuffer(ConstByteRange given, streams::AlignedBuffer& out) noexcept override;

 private:
  ulo::ResultCode CheckMbrForDifferenceAndOverrideIfNeeded(ConstByteRange given, bool* overridden) noexcept;
  ConstByteRange Cached() const noexcept { return streams::MakeBufferView(cached_mbr_); }

  std::shared_ptr<streams::ISectorStream> disk_;
  streams::AlignedBuffer cached_mbr_;
};

}  // namespace fde::mbr
