/*
 * Keeps one sector-0 buffer of a disk stream and works on that cached copy. ReadMbr fills the
 * cache. Getters validate it, parse it through RecognizeMbr, or copy it out. TryToOverrideMbr
 * merges a caller's MBR into the cache except for the disk signature, and WriteMbr then stores the
 * cache back at sector 0. So changes reach the disk only through ReadMbr, then override, then
 * WriteMbr. MakeMbrBuffer is separate: it rereads the disk instead of using the cache.
 */
#include "mbr/mbr_recovery.h"

#include <cstring>

#include "component/ulo/util/trace/operation.h"
#include "mbr/mbr_layout.h"
#include "mbr/sector_io.h"
#include "mbr/standard_mbr_boot_code.h"
#include "streams/stream_helpers.h"

namespace fde::mbr {
namespace {

namespace level = ulo::trace_level;


}  // namespace

// The buffer is sized for one sector of this disk. The cache is replaced only after both
// allocation and read succeed, so a failure keeps the previous contents.
ulo::ResultCode MbrRecoveryImpl::ReadMbr() noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::ReadMbr");
  streams::AlignedBuffer buffer;
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(*disk_, buffer, 1))
      << "failed to allocate buffer for reading MBR";
  ULO_RETURN_IF_FAILED(fn, streams::ReadBufferFromSectorStream(*disk_, buffer, 0)) << "failed to read MBR";
  cached_mbr_ = std::move(buffer);
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::GetMbr(std::vector<std::uint8_t>* mbr) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::GetMbr");
  try {
    // Built in a local first, so `*mbr` stays untouched if the copy throws bad_alloc.
    std::vector<std::uint8_t> copy(Cached().begin(), Cached().end());
    *mbr = std::move(copy);
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kOutOfMemory) << "Failed to copy " << cached_mbr_.size() << " bytes";
  }
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::ValidateMbr() noexcept { return fde::mbr::ValidateMbr(Cached(), nullptr); }

ulo::ResultCode MbrRecoveryImpl::CompareMbrWithoutDiskSignature(ConstByteRange first, ConstByteRange second,
                                                                bool* equal) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::CompareMbrWithoutDiskSignature");
  *equal = false;
  MbrAccessorImpl accessor;
  bool same = false;
  ULO_RETURN_IF_FAILED(fn, accessor.CompareMbrWithoutDiskSignature(first, second, &same))
      << "Failed to check MBR equality";
  *equal = same;
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::TryToOverrideMbr(ConstByteRange given, bool* overridden, bool validate) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::TryToOverrideMbr");
  *overridden = false;
  if (validate) {
    ULO_RETURN_IF_FAILED(fn, fde::mbr::ValidateMbr(given, nullptr)) << "Given MBR is invalid, override is impossible";
  }
  // The given MBR must be exactly as long as the cached sector, because the merge writes it over
  // the cache in place.
  if (given.size() != cached_mbr_.size())
    return fn.Fail(ulo::result::kInvalidArgument) << "Unexpected MBR size: " << static_cast<std::uint64_t>(given.size())
                                     << ", cached MBR size: " << cached_mbr_.size();
  ULO_RETURN_IF_FAILED(fn, CheckMbrForDifferenceAndOverrideIfNeeded(given, overridden)) << "Failed to check MBR";
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::CheckMbrForDifferenceAndOverrideIfNeeded(ConstByteRange given,
                                                                          bool* overridden) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::CheckMbrForDifferenceAndOverrideIfNeeded");
  *overridden = false;
  MbrAccessorImpl accessor;
  bool equal = false;
  ULO_RETURN_IF_FAILED(fn, accessor.CompareMbrWithoutDiskSignature(given, Cached(), &equal))
      << "Failed to check MBR equality";
  // Equal apart from the signature bytes means nothing is merged and `*overridden` stays false.
  if (equal) {
    fn.Failed(0, level::kInfo)
        << "Disk MBR and given MBR are equal (however, disk signature bytes was not compared)";
    return 0;
  }
  // The merge goes through a view of `cached_mbr_`, so only the cache changes; the disk is written
  // later by WriteMbr.
  ULO_RETURN_IF_FAILED(fn, MbrAccessorImpl::MergeMbrExceptDiskSignature(given, streams::MakeBufferView(cached_mbr_)))
      << "Failed to merge MBR except disk signature";
  *overridden = true;
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::WriteMbr(bool validate) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::WriteMbr");
  if (validate) {
    ULO_RETURN_IF_FAILED(fn, fde::mbr::ValidateMbr(Cached(), nullptr)) << "MBR validation failed";
  }
  // Writes the cache as it is, including any merge from TryToOverrideMbr, back to sector 0.
  ULO_RETURN_IF_FAILED(fn, WriteBufferToSectorStream(*disk_, cached_mbr_, 0)) << "Failed to write MBR";
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::GetDiskTag(DiskTag* tag) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::GetDiskTag");
  // The tag is obtained only through validation, so an MBR that fails ValidateMbr gives an error
  // and no tag.
  ULO_RETURN_IF_FAILED(fn, fde::mbr::ValidateMbr(Cached(), tag)) << "Failed to validate MBR";
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::GetDiskTagEx(DiskTag* tag, std::uint32_t* validity) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::GetDiskTagEx");
  std::unique_ptr<IMbrRecognitionResult> result;
  // RecognizeMbr returns 0 even when no tag exists. This call then succeeds with a default tag and
  // validity NotFound, so callers must check `*validity`.
  ULO_RETURN_IF_FAILED(fn, RecognizeMbr(Cached().data(), Cached().data() + Cached().size(), &result))
      << "Failed to recognize MBR";
  *tag = result->GetHeader();
  *validity = result->GetValidity();
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::GetPbeImageLocation(std::uint64_t* first_sector, std::uint32_t* validity) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::GetPbeImageLocation");
  std::unique_ptr<IMbrRecognitionResult> result;
  ULO_RETURN_IF_FAILED(fn, RecognizeMbr(Cached().data(), Cached().data() + Cached().size(), &result))
      << "Failed to recognize MBR";
  *first_sector = result->GetPbeImageLocation();
  *validity = result->GetValidity();
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::GenerateOriginalMbr(streams::IAlignedBuffer& out) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::GenerateOriginalMbr");
  ULO_RETURN_IF_FAILED(fn, fde::mbr::ValidateMbr(Cached(), nullptr)) << "MBR validation failed";
  if (out.size() != cached_mbr_.size())
    return fn.Fail(ulo::result::kInvalidArgument) << "Unexpected MBR size: " << out.size()
                                     << ", expected MBR size: " << cached_mbr_.size();
  // The cache is copied first and the standard boot code is copied over its start. The bytes after
  // the boot code, such as the partition table, therefore come from the disk's MBR.
  std::memcpy(out.data(), cached_mbr_.data(), cached_mbr_.size());
  std::memcpy(out.data(), StandardMbrBootCode.data(), StandardMbrBootCode.size());
  return 0;
}

ulo::ResultCode MbrRecoveryImpl::MakeMbrBuffer(ConstByteRange given, streams::AlignedBuffer& out) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrRecoveryImpl::MakeMbrBuffer");
  // `out` is reset first, so on failure it may hold a fresh buffer with partial contents instead
  // of what the caller passed.
  out = streams::AlignedBuffer();
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(*disk_, out, 1))
      << "Failed to allocate buffer for io";
  // Reads the current sector 0 from disk, not the cache, so the merged result keeps the on-disk
  // signature bytes.
  ULO_RETURN_IF_FAILED(fn, streams::ReadBufferFromSectorStream(*disk_, out, 0)) << "Failed to read disk MBR";
  ULO_RETURN_IF_FAILED(fn, MbrAccessorImpl::MergeMbrExceptDiskSignature(given, streams::MakeBufferView(out)))
      << "Failed to merge MBR except disk signature";
  return 0;
}

}  // namespace fde::mbr
