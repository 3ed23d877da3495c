/*
 * Reads and judges encryption MBRs without keeping any state: each check runs RecognizeMbr over
 * the given bytes and acts on the result's validity. ValidateMbr and PerformDefaultValidation
 * demand Valid, while RecognizeMbrFromBuffer also accepts NotFound as "not FDE". The stream
 * methods first load sector 0 through ReadMbr into a one-sector aligned buffer and then reuse the
 * buffer methods on it. Comparison and merging use only the first kMbrSize bytes and skip the
 * range from kDiskSignatureOffset to kDiskSignatureEnd.
 */
#include "mbr/mbr_accessor.h"

#include <cstring>

#include "component/ulo/util/trace/operation.h"
#include "mbr/sector_io.h"
#include "streams/stream_helpers.h"

namespace fde::mbr {
namespace {

namespace level = ulo::trace_level;


// Larger buffers pass this check; callers then use only their first kMbrSize bytes.
ulo::ResultCode CheckMbrBuffer(ConstByteRange mbr) noexcept {
  const ulo::trace::Function fn("fde::mbr::`anonymous-namespace'::CheckMbrBuffer");
  if (mbr.size() < kMbrSize)
    return fn.Fail(ulo::result::kInvalidSize) << "Invalid MBR buffer size: " << static_cast<std::uint64_t>(mbr.size())
                                 << " bytes (expected >= " << static_cast<std::uint32_t>(kMbrSize) << " bytes)";
  return 0;
}

}  // namespace

ulo::ResultCode ReadMbr(const streams::ISectorStream& stream, streams::AlignedBuffer& buffer) noexcept {
  const ulo::trace::Function fn("fde::mbr::ReadMbr");
  // Allocates one sector of the stream, so the buffer can be longer than kMbrSize.
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(stream, buffer, 1)) << "Failed to allocate buffer";
  ULO_RETURN_IF_FAILED(fn, streams::ReadBufferFromSectorStream(stream, buffer, 0)) << "Failed to read MBR";
  return 0;
}

ulo::ResultCode PerformDefaultValidation(const IMbrRecognitionResult& result) noexcept {
  const ulo::trace::Function fn("fde::mbr::PerformDefaultValidation");
  const std::uint32_t validity = result.GetValidity();
  // NotFound counts as a failure here, unlike in RecognizeMbrFromBuffer.
  if (validity != Valid) return fn.Fail(ulo::result::kInvalidSignature) << "MBR is incorrect: " << validity;
  return 0;
}

ulo::ResultCode ValidateMbr(ConstByteRange mbr, DiskTag* tag) noexcept {
  const ulo::trace::Function fn("fde::mbr::ValidateMbr");
  std::unique_ptr<IMbrRecognitionResult> result;
  ULO_RETURN_IF_FAILED(fn, RecognizeMbr(mbr.data(), mbr.data() + mbr.size(), &result)) << "Failed to recognize MBR";
  ULO_RETURN_IF_FAILED(fn, PerformDefaultValidation(*result)) << "Failed to perform default validation";
  // The tag is written only after validation passes; on failure the caller's tag is left as it
  // was.
  if (tag != nullptr) *tag = result->GetHeader();
  return 0;
}

ulo::ResultCode MbrAccessorImpl::RecognizeMbrFromBuffer(ConstByteRange mbr, std::uint32_t* compatibility,
                                                        std::uint32_t* version, DiskTag* tag) noexcept {
  // compatibility and version are dereferenced without a check and are set to NotFde and 0 first,
  // so they hold those values after every early return. Only tag may be null.
  const ulo::trace::Function fn("fde::mbr::MbrAccessorImpl::RecognizeMbrFromBuffer");
  *compatibility = NotFde;
  *version = 0;
  std::unique_ptr<IMbrRecognitionResult> result;
  ULO_RETURN_IF_FAILED(fn, RecognizeMbr(mbr.data(), mbr.data() + mbr.size(), &result)) << "MBR recognition failed";
  // NotFound is not an error: the method returns 0 with NotFde and version 0, traced at info
  // level. Any validity other than Valid or NotFound fails.
  switch (result->GetValidity()) {
    case NotFound:
      fn.Failed(0, level::kInfo) << "MBR does not belong to FDE";
      return 0;
    case Valid:
      break;
    default:
      return fn.Fail(ulo::result::kInvalidSignature) << "MBR is corrupted";
  }
  const std::uint32_t found = result->GetVersion();
  *version = found;
  if (tag != nullptr) *tag = result->GetHeader();
  // Compatibility comes from comparing with kCurrentLayoutVersion: equal gives Current, lower
  // gives Previous and higher gives Future. For example, one version above the current one gives
  // Future.
  fn.Note() << "Got MBR version: " << found;
  *compatibility = found == kCurrentLayoutVersion ? Current : found < kCurrentLayoutVersion ? Previous : Future;
  return 0;
}

ulo::ResultCode MbrAccessorImpl::RecognizeMbrFromStream(const streams::ISectorStream& stream,
                                                        std::uint32_t* compatibility, std::uint32_t* version,
                                                        DiskTag* tag) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrAccessorImpl::RecognizeMbrFromStream");
  streams::AlignedBuffer buffer;
  ULO_RETURN_IF_FAILED(fn, ReadMbr(stream, buffer)) << "Failed to allocate buffer and read MBR";
  ULO_RETURN_IF_FAILED(fn, RecognizeMbrFromBuffer(streams::MakeBufferView(std::as_const(buffer)), compatibility,
                                                  version, tag))
      << "Failed to recognize MBR from buffer";
  return 0;
}

ulo::ResultCode MbrAccessorImpl::GetDiskTagFromStream(const streams::ISectorStream& stream, DiskTag* tag) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrAccessorImpl::GetDiskTagFromStream");
  streams::AlignedBuffer buffer;
  ULO_RETURN_IF_FAILED(fn, ReadMbr(stream, buffer)) << "Failed to allocate buffer and read MBR";
  // The name is fully qualified so that this calls the free ValidateMbr and not the member of the
  // same name.
  ULO_RETURN_IF_FAILED(fn, fde::mbr::ValidateMbr(streams::MakeBufferView(std::as_const(buffer)), tag))
      << "Failed to validate MBR";
  return 0;
}

ulo::ResultCode MbrAccessorImpl::ValidateMbr(ConstByteRange mbr, DiskTag* tag) noexcept {
  return fde::mbr::ValidateMbr(mbr, tag);
}

ulo::ResultCode MbrAccessorImpl::GetCreatorVersionFromBuffer(ConstByteRange mbr, CreatorVersion* version) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrAccessorImpl::GetCreatorVersionFromBuffer");
  std::unique_ptr<IMbrRecognitionResult> result;
  ULO_RETURN_IF_FAILED(fn, RecognizeMbr(mbr.data(), mbr.data() + mbr.size(), &result)) << "MBR recognition failed";
  ULO_RETURN_IF_FAILED(fn, PerformDefaultValidation(*result)) << "Failed to perform default validation";
  const std::uint32_t found = result->GetVersion();
  // Layouts of version 4 and below fail with kNotSupported. For example, version 4 fails and
  // version 5 fills `version`; the output is written only on success.
  if (found <= 4)
    return fn.Fail(ulo::result::kNotSupported) << "MBR of version " << found << " does not have creator version";
  *version = result->GetCreatorVersion();
  return 0;
}

ulo::ResultCode MbrAccessorImpl::CompareMbrWithoutDiskSignature(ConstByteRange first, ConstByteRange second,
                                                                bool* equal) noexcept {
  // *equal is cleared first, so it reads false after any failure or difference.
  const ulo::trace::Function fn("fde::mbr::MbrAccessorImpl::CompareMbrWithoutDiskSignature");
  *equal = false;
  ULO_RETURN_IF_FAILED(fn, CheckMbrBuffer(first)) << "Invalid first MBR buffer";
  ULO_RETURN_IF_FAILED(fn, CheckMbrBuffer(second)) << "Invalid second MBR buffer";
  // Two ranges are compared: from 0 up to kDiskSignatureOffset, and from kDiskSignatureEnd up to
  // kMbrSize. The bytes in between, and anything past kMbrSize, are ignored.
  if (std::memcmp(first.data(), second.data(), kDiskSignatureOffset) != 0) {
    fn.Failed(0, level::kInfo) << "Bytes from 0 to " << static_cast<std::uint32_t>(kDiskSignatureOffset)
                               << " are different";
    // A difference is a normal outcome: the method returns 0 with equal false, and only the trace
    // tells which range differed.
    return 0;
  }
  if (std::memcmp(first.data() + kDiskSignatureEnd, second.data() + kDiskSignatureEnd,
                  kMbrSize - kDiskSignatureEnd) != 0) {
    fn.Failed(0, level::kInfo) << "Bytes from " << static_cast<std::uint32_t>(kDiskSignatureEnd) << " to "
                               << static_cast<std::uint32_t>(kMbrSize) << " are different";
    return 0;
  }
  *equal = true;
  return 0;
}

ulo::ResultCode MbrAccessorImpl::MergeMbrExceptDiskSignature(ConstByteRange candidate, ByteRange disk) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrAccessorImpl::MergeMbrExceptDiskSignature");
  ULO_RETURN_IF_FAILED(fn, CheckMbrBuffer(candidate)) << "Invalid candidate MBR buffer 'from'";
  ULO_RETURN_IF_FAILED(fn, CheckMbrBuffer(disk)) << "Invalid disk MBR buffer 'to'";
  // memmove keeps the copy defined even when candidate and disk view the same memory.
  std::memmove(disk.data(), candidate.data(), kDiskSignatureOffset);
  // The disk buffer keeps its own bytes from kDiskSignatureOffset to kDiskSignatureEnd and
  // everything past kMbrSize.
  std::memmove(disk.data() + kDiskSignatureEnd, candidate.data() + kDiskSignatureEnd,
               kMbrSize - kDiskSignatureEnd);
  return 0;
}

ulo::ResultCode MbrAccessorImpl::UpdateMbrWithoutDiskSignature(streams::ISectorStream& stream,
                                                               ConstByteRange candidate) noexcept {
  const ulo::trace::Function fn("fde::mbr::MbrAccessorImpl::UpdateMbrWithoutDiskSignature");
  streams::AlignedBuffer buffer;
  // Read, merge, write back: the disk keeps its signature bytes and any sector bytes past
  // kMbrSize, and the candidate is never checked to be a valid layout.
  ULO_RETURN_IF_FAILED(fn, ReadMbr(stream, buffer)) << "Failed allocate buffer and read MBR";
  ULO_RETURN_IF_FAILED(fn, MergeMbrExceptDiskSignature(candidate, streams::MakeBufferView(buffer)))
      << "Failed to merge MBR";
  ULO_RETURN_IF_FAILED(fn, WriteBufferToSectorStream(stream, buffer, 0))
      << "Failed to write MBR to disk";
  return 0;
}

}  // namespace fde::mbr
