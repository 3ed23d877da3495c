/*
 * Loads, checks, writes and copies one metafile instance held in a byte stream, with a cached copy
 * of its header sectors kept in a shared aligned buffer. Load reads the first sector, recognizes
 * the fixed header, grows the read when the header spans more sectors, checks that the stream
 * areas follow one another sector by sector, and then checks the embedded digest. Create and Seal
 * write the cached header back, raise the generation, and hash the occupied bytes from the stream
 * itself, skipping the digest record. Seal then writes the header a second time with the new
 * digest. ReplicateFrom copies a valid master stream byte for byte, and both it and Seal re-read
 * the disk afterwards to confirm the digest. The stream helpers at the end move data in pieces of
 * at most kWorkBufferSize bytes.
 */
#include "metadata/metafile_instance.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"
#include "metadata/trace_helpers.h"

namespace fde::metadata {

using detail::GetU16;
using detail::GetU32;
using detail::GetU64;
using detail::PutU16;
using detail::PutU32;
using detail::PutU64;
using detail::RootCause;
using detail::RootCauseLine;
using namespace metafile;
namespace result = ulo::result;

namespace {

// Uses nothrow new, so an allocation failure comes back as a null pointer instead of an exception;
// each caller checks for it. The bytes are left uninitialized.
std::unique_ptr<std::uint8_t[]> AllocateWork(std::size_t size) noexcept {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

// The work buffer of a pass over `bytes` in pieces of at most kWorkBufferSize, rounded up to
// whole sectors: an instance smaller than one piece gets a buffer of its own size rather
// than a full piece of fresh memory on every load, seal and copy.
std::unique_ptr<std::uint8_t[]> AllocateWorkFor(std::uint64_t bytes) noexcept {
  // For example, 1000 bytes gives a 1024-byte buffer and 1 MiB gives 262144 bytes; 262144 is
  // already a whole number of sectors, so RoundUp keeps it as is.
  return AllocateWork(RoundUp(std::min<std::uint64_t>(bytes, kWorkBufferSize)));
}

// Turns an exception from make_shared into an error code, because every caller is noexcept.
ulo::ResultCode NewHolder(std::shared_ptr<streams::AlignedBuffer>* out) noexcept {
  try {
    *out = std::make_shared<streams::AlignedBuffer>();
    return 0;
  } catch (...) {
    return result::kUnspecifiedError;
  }
}

}  // namespace

// ---- Instance getters ----------------------------------------------------------------

const std::uint8_t* MetafileInstanceAccessorBase::GetHeader() const noexcept {
  // Searches the cached buffer again on each call, so the pointer always refers to the holder's
  // current memory.
  if (!holder_ || holder_->data() == nullptr) return nullptr;
  return FindFixedHeader(streams::MakeBufferView(static_cast<const streams::IAlignedBuffer&>(*holder_)));
}

std::uint8_t* MetafileInstanceAccessorBase::GetHeader() noexcept {
  // Delegates to the const overload and removes const, which is valid because the holder's bytes
  // belong to this accessor.
  return const_cast<std::uint8_t*>(static_cast<const MetafileInstanceAccessorBase*>(this)->GetHeader());
}

const std::uint8_t* MetafileInstanceAccessorBase::GetDigest() const noexcept {
  const std::uint8_t* header = GetHeader();
  // The digest record starts 54 bytes into the fixed header: u32 algorithm, u16 size, then up to
  // 32 digest bytes.
  return header == nullptr ? nullptr : header + kDigest;
}

std::uint64_t MetafileInstanceAccessorBase::GetDiskOffset() const noexcept {
  const std::uint8_t* header = GetHeader();
  // Returns ~0 as a "no offset" marker when the tag was not recognized or nothing is loaded.
  if (!summary_.validHeaderTag || header == nullptr) return ~0ull;
  // The disk tag holds one u64 disk location per replica, and index_ selects this instance's slot,
  // as matched by RecognizeHeader.
  return GetU64(header + mbr::DiskTag::kLocationOffset + 8 * index_);
}

std::uint64_t MetafileInstanceAccessorBase::GetGeneration() const noexcept {
  const std::uint8_t* header = GetHeader();
  // Returns 0 when no header is loaded. The empty header starts at 1, and every seal adds one.
  return header == nullptr ? 0 : GetU64(header + kGeneration);
}

StreamExtent MetafileInstanceAccessorBase::FindStream(std::uint32_t id) const noexcept {
  const std::uint8_t* header = GetHeader();
  if (header == nullptr) return {};
  // The directory sits at MfOffset + streamPointersOffset from the start of the instance; for the
  // composed header that is 160 + 114 = 274.
  const std::uint64_t directory = std::uint64_t{GetU32(header + kMfOffset)} + GetU32(header + kStreamPointersOffset);
  const std::uint16_t count = GetU16(header + kStreamCount);
  const std::uint8_t* base = holder_->data();
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t at = directory + std::uint64_t{i} * kDirectoryEntrySize;
    // Stops at the first entry that would reach past the cached buffer, so entries beyond the
    // loaded header sectors are never read.
    if (at + kDirectoryEntrySize > holder_->size()) break;
    // An entry is {id, streamMfOffset, size}. The first entry with a matching id wins, and the
    // result carries its offset and size plus a found flag.
    if (GetU32(base + at) == id) return {GetU32(base + at + 4), GetU32(base + at + 8), true};
  }
  // A default StreamExtent means "not found", both for a missing id and for a missing header.
  return {};
}

// ---- Composition and recognition ---------------------------------------------------------

ulo::ResultCode MetafileComposeEmptyHeader(const mbr::DiskId& disk_id, const mbr::MetafileLocation& location,
                                           std::shared_ptr<streams::AlignedBuffer>* holder,
                                           std::uint8_t** alias) noexcept {
  // Builds a one-sector instance with no streams. MfOffset 160 plus SizeBytes 352 is exactly 512,
  // so the header fills the sector.
  const ulo::trace::Function fn("MetafileComposeEmptyHeader");
  std::shared_ptr<streams::AlignedBuffer> buffer;
  ULO_RETURN_IF_FAILED(fn, NewHolder(&buffer)) << "failed to allocate headerHolder var";
  ULO_RETURN_IF_FAILED(fn, buffer->Allocate(0, kSectorSize)) << "failed to allocate buffer";
  std::uint8_t* data = buffer->data();
  // Zeroing the sector leaves the digest record at algorithm 0 and size 0, so the first
  // HashForUpdate falls back to SHA-1.
  std::memset(data, 0, kSectorSize);
  std::memcpy(data, Label().data(), kLabelSize);
  std::uint8_t* header = data + kHeaderOffset;
  PutU16(header + kVersion, kCurrentVersion);
  mbr::DiskTag tag;
  // The disk tag supplies the replica locations and the instance size at tag offset 48; the header
  // keeps the size as allocationSize.
  ULO_RETURN_IF_FAILED(fn, mbr::BuildDiskTag(disk_id, location, &tag)) << "cannot build FDE disk tag";
  std::memcpy(header + kDiskTag, tag.bytes().data(), mbr::DiskTag::kSize);
  PutU64(header + kGeneration, 1);
  PutU16(header + kStreamCount, 0);
  PutU32(header + kMfOffset, kHeaderOffset);
  PutU32(header + kSizeBytes, kHeaderSizeBytes);
  // *alias points into the buffer that *holder now owns, so it stays valid only while that holder
  // lives.
  PutU32(header + kStreamPointersOffset, kFixedHeaderSize);
  *holder = std::move(buffer);
  *alias = header;
  return 0;
}

// Fills flags with what was found. It fails only for the checks that options requires, so with
// empty options a missing header still succeeds and sets *header to null.
ulo::ResultCode RecognizePreloadedHeader(const ValidationSummary& options, std::span<const std::uint8_t> buffer,
                                         ValidationSummary* flags, const std::uint8_t** header) noexcept {
  const ulo::trace::Function fn("RecognizePreloadedHeader");
  const std::uint8_t* found = FindFixedHeader(buffer);
  flags->validHeaderTag = found != nullptr;
  // The unsigned subtraction accepts exactly 300, 301 and 302. A version of 299 wraps to 65535,
  // and 303 gives 3, so both are rejected.
  flags->validVersion = found != nullptr && static_cast<std::uint16_t>(GetU16(found + kVersion) - 300) < 3;
  if (options.validHeaderTag && !flags->validHeaderTag)
    return RootCause(fn, result::kNotFound, "validHeaderTag requested option unsatisfied.");
  if (options.validVersion && !flags->validVersion)
    return RootCause(fn, result::kInvalidVersion, "validVersion requested option unsatisfied.");
  *header = found;
  return 0;
}

// On success, *index is the replica slot whose stored location equals disk_offset, and
// *allocation_size is the instance size from the disk tag.
ulo::ResultCode RecognizeHeader(const ValidationSummary& options, std::span<const std::uint8_t> buffer,
                                std::uint64_t disk_offset, ValidationSummary* flags, std::uint32_t* index,
                                std::uint64_t* allocation_size, const std::uint8_t** header) noexcept {
  const ulo::trace::Function fn("RecognizeHeader");
  const std::uint8_t* found = nullptr;
  ULO_RETURN_IF_FAILED(fn, RecognizePreloadedHeader(options, buffer, flags, &found))
      << "RecognizePreloadedHeader() failed";
  // Without a required tag the preload can succeed with no header, so that case is rejected here
  // as well.
  if (found == nullptr)
    return RootCause(fn, result::kNotFound, "validHeaderTag requested option unsatisfied.");
  const std::uint64_t size = GetU32(found + kInstanceSize);
  // The size comes from a u32, so it can be as large as about 4 GiB. The 100 MiB cap rejects such
  // values before they are used to size any later work.
  if (size > kPracticalSizeLimit)
    return RootCause(fn, result::kNotFound,
                     "Metafile too big for us (exceeds practical size limit) or on-disk structure corruption.");
  // The disk tag lists three candidate locations, one per replica, and the first one equal to
  // disk_offset decides the index.
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (GetU64(found + mbr::DiskTag::kLocationOffset + 8 * i) == disk_offset) {
      *index = i;
      *allocation_size = size;
      *header = found;
      return 0;
    }
  }
  return RootCause(fn, result::kNotFound, "diskOffset not found among the proposed instance offsets.");
}

// ---- Load --------------------------------------------------------------------------------

ulo::ResultCode MetafileInstanceAccessorBase::Load(const ValidationSummary& options) noexcept {
  // Works on local state only and stores holder_, sizes and summary_ at the very end, so any early
  // error return leaves the accessor as it was.
  const ulo::trace::Function fn("fde::metadata::MetafileInstanceAccessorBase::Load");
  std::shared_ptr<streams::AlignedBuffer> holder;
  ULO_RETURN_IF_FAILED(fn, NewHolder(&holder)) << "Small memory allocation error";
  ULO_RETURN_IF_FAILED(fn, holder->Allocate(0, kSectorSize)) << "IO buffer allocation error";

  ValidationSummary flags{};
  const std::uint8_t* header = nullptr;
  // Reads as many bytes as the holder currently has and recognizes the header in them. It sets
  // flags and header, and is run again after the holder grows.
  auto preload = [&]() -> ulo::ResultCode {
    const ulo::trace::Function pre("PreloadMetafileHeaderForRecognition");
    if (const ulo::ResultCode rc = stream_->Read(0, holder->size(), holder->data()); ulo::Failed(rc)) {
      RootCauseLine(pre, __LINE__) << "ReadData64() for header failed.";
      return rc;
    }
    ULO_RETURN_IF_FAILED(pre, RecognizePreloadedHeader(options, streams::MakeBufferView(
                                                                    static_cast<const streams::IAlignedBuffer&>(*holder)),
                                                       &flags, &header))
        << "RecognizePreloadedHeader() failed";
    return 0;
  };
  ULO_RETURN_IF_FAILED(fn, preload()) << "PreloadMetafileHeaderForRecognition() failed";

  std::uint64_t allocation = 0;
  std::uint64_t occupied = 0;
  bool occupied_known = false;
  // The allocation checks run only when the tag and version are good. Otherwise validAllocations
  // stays 0, and the digest is never checked.
  if (flags.validHeaderTag && flags.validVersion) {
    flags.validAllocations = 1;
    // Each failed check clears validAllocations and logs at info level. The break that follows
    // leaves the do/while(false) block, so later checks are skipped.
    auto fail = [&]() -> ulo::trace::Line {
      flags.validAllocations = 0;
      return fn.Note(ulo::trace_level::kInfo);
    };
    do {
      const std::uint32_t mf_offset = GetU32(header + kMfOffset);
      const std::uint32_t size_bytes = GetU32(header + kSizeBytes);
      if (std::uint64_t{mf_offset} + size_bytes > 0xFFFFFFFFull) {
        fail() << "Invalid header, MfOffset: " << mf_offset << ", SizeBytes: " << size_bytes;
        break;
      }
      // For the composed header this is RoundUp(160 + 352) = 512: one sector, already held by the
      // first read.
      const std::uint64_t header_occupied = RoundUp(std::uint64_t{mf_offset} + size_bytes);
      if (header_occupied > holder->size()) {
        // A header may span at most 4096 bytes, which is eight sectors, before it is treated as
        // damaged.
        if (header_occupied > kHeaderRegionLimit) {
          fail() << "Full header exceeds the practical size limit";
          break;
        }
        ULO_RETURN_IF_FAILED(fn, holder->Reallocate(0, static_cast<std::uint32_t>(header_occupied), false))
            << "IO buffer reallocation error";
        // The re-read sets header again, pointing into the reallocated buffer. The old pointer
        // must not be used after Reallocate.
        ULO_RETURN_IF_FAILED(fn, preload()) << "PreloadMetafileHeaderForRecognition() failed";
        if (!(flags.validHeaderTag && flags.validVersion) || GetU32(header + kMfOffset) != mf_offset ||
            GetU32(header + kSizeBytes) != size_bytes) {
          // The larger read found a different header than the first one: nothing to trust.
          fail() << "Invalid header, MfOffset: " << mf_offset << ", SizeBytes: " << size_bytes;
          break;
        }
      }
      // The instance size is read again from the current header, which may have been re-read
      // above.
      allocation = GetU32(header + kInstanceSize);
      if (allocation > kPracticalSizeLimit) {
        fail() << "Metafile exceeds practical size limit, allocationSize: " << allocation;
        break;
      }
      // This failure returns an error at once, whatever options says, because a stream shorter
      // than the instance cannot be hashed or checked.
      if (stream_->GetSize() < allocation) {
        RootCauseLine(fn, __LINE__) << "Metafile is larger than supporting stream.";
        return result::kInvalidSize;
      }
      const std::uint32_t pointers = GetU32(header + kStreamPointersOffset);
      const std::uint64_t directory = std::uint64_t{mf_offset} + pointers;
      if (directory > 0xFFFFFFFFull) {
        fail() << "Invalid header, MfOffset: " << mf_offset << ", HeaderOffset: " << pointers;
        break;
      }
      // The directory must start inside the header sectors so that its entries are in the cached
      // buffer.
      if (directory >= header_occupied) {
        fail() << "Invalid header, streamPointersOffset: " << directory << ", but headerOccupiedSize: " << header_occupied;
        break;
      }
      const std::uint16_t count = GetU16(header + kStreamCount);
      const std::uint64_t pointers_size = std::uint64_t{count} * kDirectoryEntrySize;
      const std::uint64_t directory_end = directory + pointers_size;
      if (directory_end > 0xFFFFFFFFull) {
        fail() << "Invalid header, streamPointersOffset: " << directory << ", streamCount: " << count
               << ", streamPointersSize: " << pointers_size;
        break;
      }
      // The directory must also end inside the header sectors; the loop below reads the entries
      // straight from the holder.
      if (directory_end > header_occupied) {
        fail() << "Invalid header, streamPointersOffset: " << directory << ", streamCount: " << count
               << ", streamPointersSize: " << pointers_size << ", streamPointersEndOffset: " << directory_end
               << ", but headerOccupiedSize: " << header_occupied;
        break;
      }
      // The stream areas must be packed: the first begins at headerOccupiedSize, and each next one
      // at the previous offset plus its size rounded up to a sector. For example, sizes 100 and
      // 600 give offsets 512 and 1024, and occupied becomes 2048.
      std::uint64_t expected = header_occupied;
      const std::uint8_t* entries = holder->data() + directory;
      for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint32_t offset = GetU32(entries + i * kDirectoryEntrySize + 4);
        if (offset != expected) {
          fail() << "Metafile streams are not sequentially allocated, streamMfOffset: " << offset
                 << ", but expected: " << expected;
          break;
        }
        expected += RoundUp(GetU32(entries + i * kDirectoryEntrySize + 8));
      }
      occupied = expected;
      occupied_known = true;
      // Each step adds a whole number of sectors to a value that is already aligned, so this check
      // only fails if that rule was not kept.
      if (occupied % kSectorSize != 0) {
        fail() << "Occupied size is not aligned on disk sector size, occupiedSize: " << occupied;
        break;
      }
      // Occupied bytes must fit within the allocation; the digest is computed over exactly the
      // occupied range.
      if (occupied > allocation) {
        fail() << "Occupied size exceeds allocation, occupiedSize: " << occupied << ", but allocationSize: " << allocation;
        break;
      }
    } while (false);
  }
  if (options.validAllocations && !flags.validAllocations)
    return RootCause(fn, result::kUnspecifiedError, "validAllocations requested option unsatisfied.");
  if (flags.validAllocations) {
    std::array<std::uint8_t, 32> digest{};
    // The hash is recomputed from the stream, not from the cached buffer, so stream areas beyond
    // the header are covered too.
    ULO_RETURN_IF_FAILED(fn, HashRecalculate(header, *stream_, occupied, digest)) << "HashRecalculate() failed";
    const std::uint16_t size = GetU16(header + kDigest + kDigestSize);
    // Only the stored digest size is compared, so a 20-byte SHA-1 digest is checked against the
    // first 20 bytes computed.
    flags.validSignature = std::memcmp(digest.data(), header + kDigest + kDigestBytes, size) == 0;
  }
  if (options.validSignature && !flags.validSignature)
    return RootCause(fn, result::kInvalidSignature,
                     "validSignature requested option unsatisfied. On-disk structure corruption.");
  allocation_size_ = allocation;
  // When the allocation checks stopped before the stream walk, the occupied size is recorded as 0.
  occupied_size_ = occupied_known ? occupied : 0;
  holder_ = std::move(holder);
  summary_ = flags;
  return 0;
}

// ---- Create, seal, verify, replicate -------------------------------------------------------

ulo::ResultCode MetafileInstanceAccessorBase::Create(const streams::IAlignedBuffer& source,
                                                     const std::uint8_t* alias) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileInstanceAccessorBase::Create");
  // Create is meant for an accessor with nothing loaded; one that already has a recognized header
  // is refused.
  if (summary_.validHeaderTag) return RootCause(fn, result::kUnexpected, "Expected empty m_validationSummary.");
  std::shared_ptr<streams::AlignedBuffer> holder;
  if (const ulo::ResultCode rc = NewHolder(&holder); ulo::Failed(rc))
    return RootCause(fn, rc, "Small memory allocation error");
  if (const ulo::ResultCode rc = holder->CopyFrom(source); ulo::Failed(rc))
    return RootCause(fn, rc, "IO buffer copy error");
  // alias is used only to read MfOffset. All later reads and writes use the copy in the new holder
  // at that offset.
  const std::uint32_t mf_offset = GetU32(alias + kMfOffset);
  if (std::uint64_t{mf_offset} + kFixedHeaderSize > holder->size())
    return RootCause(fn, result::kUnexpected, "Arguments: invalid headerHolder and/or headerAlias.");
  std::uint8_t* header = holder->data() + mf_offset;
  // Occupied is the header sectors plus each stream size rounded up to a sector. For the empty
  // composed header that is 512.
  std::uint64_t occupied = RoundUp(std::uint64_t{mf_offset} + GetU32(header + kSizeBytes));
  const std::uint64_t directory = std::uint64_t{mf_offset} + GetU32(header + kStreamPointersOffset);
  const std::uint16_t count = GetU16(header + kStreamCount);
  // The whole directory must lie inside the copied buffer before the loop reads the stream sizes.
  if (directory + std::uint64_t{count} * kDirectoryEntrySize > holder->size())
    return RootCause(fn, result::kUnexpected, "Arguments: invalid headerHolder and/or headerAlias.");
  for (std::uint16_t i = 0; i < count; ++i)
    occupied += RoundUp(GetU32(holder->data() + directory + i * kDirectoryEntrySize + 8));
  if (occupied % kSectorSize != 0)
    return RootCause(fn, result::kUnexpected, "occupiedSize is not aligned to diskSectorSize.");
  // The instance size in the disk tag is the upper bound for the occupied bytes.
  if (occupied > GetU32(header + kInstanceSize)) return RootCause(fn, result::kUnexpected, "Metafile allocation exceeded.");
  if (occupied > kPracticalSizeLimit) return RootCause(fn, result::kUnexpected, "Metafile practical size limit hit.");
  // Seal raises the generation in the new holder, so the composed generation 1 is stored on disk
  // as 2.
  ULO_RETURN_IF_FAILED(fn, metadata::Seal(*stream_, *holder, occupied, header)) << "Seal() failed";
  allocation_size_ = GetU32(header + kInstanceSize);
  occupied_size_ = occupied;
  holder_ = std::move(holder);
  // After a successful seal, every validation flag is set to true.
  summary_.SetAll(true);
  return 0;
}

ulo::ResultCode Seal(streams::IByteStream& stream, streams::IAlignedBuffer& holder, std::uint64_t occupied,
                     std::uint8_t* alias) noexcept {
  const ulo::trace::Function fn("Seal");
  // alias must be exactly the fixed header inside holder, at its own MfOffset, because the hash
  // and the writes both go through holder's bytes.
  if (holder.data() == nullptr || alias == nullptr || alias != holder.data() + GetU32(alias + kMfOffset))
    return RootCause(fn, result::kUnexpected, "Arguments: invalid headerHolder and/or headerAlias.");
  if (occupied > kPracticalSizeLimit)
    return RootCause(fn, result::kUnexpected,
                     "Metafile too big for us (exceeds practical size limit) or on-disk structure corruption.");
  // The generation goes up before the first write, so the hash reads the new value from disk.
  PutU64(alias + kGeneration, GetU64(alias + kGeneration) + 1);
  // The first write puts the updated header on disk, because HashForUpdate reads its input from
  // the stream, not from memory.
  if (const ulo::ResultCode rc = stream.Write(0, holder.size(), holder.data()); ulo::Failed(rc)) {
    RootCauseLine(fn, __LINE__) << "IO stream write error: could not fix up the header";
    return rc;
  }
  ULO_RETURN_IF_FAILED(fn, HashForUpdate(alias, stream, occupied)) << "HashForUpdate() failed";
  // The second write stores the new digest. The digest record is left out of the hash, so writing
  // it does not change the digest.
  if (const ulo::ResultCode rc = stream.Write(0, holder.size(), holder.data()); ulo::Failed(rc)) {
    RootCauseLine(fn, __LINE__) << "IO stream write error: could not update the header";
    return rc;
  }
  return 0;
}

ulo::ResultCode HashForUpdate(std::uint8_t* header, const streams::IByteStream& stream,
                              std::uint64_t occupied) noexcept {
  const ulo::trace::Function fn("HashForUpdate");
  crypto::DigestContext context{};
  const std::uint32_t algorithm = GetU32(header + kDigest + kDigestAlgorithm);
  const std::uint16_t size = GetU16(header + kDigest + kDigestSize);
  // The algorithm already stored in the header is used when there is one. A zeroed record, as from
  // MetafileComposeEmptyHeader, uses SHA-1 instead.
  if (algorithm != 0 && size != 0) {
    if (size > kDigestBytesMax)
      return RootCause(fn, result::kUnspecifiedError, "cryptoDigestSize exceeds FdeEmbeddedDigestSizeMax.");
    if (const ulo::ResultCode rc = context.Initialize(algorithm); ulo::Failed(rc))
      return RootCause(fn, rc, "hasher initialization failed.");
  } else {
    (void)context.Initialize(crypto::kDigestAlgorithmSha1);
  }
  // The record's offset is taken from the start of the instance, so the hash can skip those 38
  // bytes wherever they land in the stream.
  const std::uint64_t record = std::uint64_t{GetU32(header + kMfOffset)} + kDigest;
  ULO_RETURN_IF_FAILED(fn, HashSectors(context, stream, occupied, record)) << "HashSectors() failed";
  std::array<std::uint8_t, 32> digest{};
  context.Finalize(digest.data(), digest.data() + digest.size());
  // The record is always written with the SHA-1 algorithm id and size, followed by the 32 bytes of
  // the digest buffer.
  PutU32(header + kDigest + kDigestAlgorithm, crypto::kDigestAlgorithmSha1);
  PutU16(header + kDigest + kDigestSize, crypto::kSha1DigestSize);
  std::memcpy(header + kDigest + kDigestBytes, digest.data(), digest.size());
  return 0;
}

ulo::ResultCode HashRecalculate(const std::uint8_t* header, const streams::IByteStream& stream, std::uint64_t occupied,
                                std::span<std::uint8_t, 32> out) noexcept {
  const ulo::trace::Function fn("HashRecalculate");
  const std::uint32_t algorithm = GetU32(header + kDigest + kDigestAlgorithm);
  const std::uint16_t size = GetU16(header + kDigest + kDigestSize);
  // Unlike HashForUpdate, this needs an algorithm already stored in the header; a zeroed record is
  // an error.
  if (algorithm == 0 || size == 0) return RootCause(fn, result::kUnexpected, "digest algorithm not initialized.");
  if (size > kDigestBytesMax)
    return RootCause(fn, result::kUnspecifiedError, "cryptoDigestSize exceeds FdeEmbeddedDigestSizeMax.");
  crypto::DigestContext context{};
  if (const ulo::ResultCode rc = context.Initialize(algorithm); ulo::Failed(rc))
    return RootCause(fn, rc, "hasher initialization failed.");
  // Loading and verifying hash the same range and skip the same record as sealing, so their
  // digests can match.
  const std::uint64_t record = std::uint64_t{GetU32(header + kMfOffset)} + kDigest;
  ULO_RETURN_IF_FAILED(fn, HashSectors(context, stream, occupied, record)) << "failed to hash sectors";
  context.Finalize(out.data(), out.data() + out.size());
  return 0;
}

ulo::ResultCode HashSectors(crypto::DigestContext& context, const streams::IByteStream& stream, std::uint64_t length,
                            std::uint64_t record) noexcept {
  const ulo::trace::Function fn("fde::metadata::HashSectors");
  if (length == 0) return RootCause(fn, result::kInvalidArgument, "Zero extent.");
  // The record must lie fully within [0, length). The second test catches a sum that overflows.
  if (record + kDigestRecordSize > length || record + kDigestRecordSize < record)
    return RootCause(fn, result::kInvalidArgument, "Imbedded digest outstands the extent limit.");
  // Each piece starts on a sector boundary, because 262144 is a multiple of 512. A record kept
  // within one sector therefore always falls wholly inside one piece and is always skipped.
  if (record % kSectorSize + kDigestRecordSize > kSectorSize)
    return RootCause(fn, result::kInvalidArgument, "Imbedded digest does not lie entirely within a sector.");
  auto buffer = AllocateWorkFor(length);
  if (!buffer) return fn.Fail(result::kInsufficientResources) << "IO buffer allocation error";
  for (std::uint64_t p = 0; p < length;) {
    // The read is rounded up to whole sectors, but only n bytes are hashed. For length 1000, 1024
    // bytes are read and 1000 are hashed.
    const std::uint64_t chunk = std::min<std::uint64_t>(RoundUp(length - p), kWorkBufferSize);
    ULO_RETURN_IF_FAILED(fn, stream.Read(p, static_cast<std::uint32_t>(chunk), buffer.get())) << "IO stream read error";
    const std::uint64_t n = std::min(length - p, chunk);
    const std::uint8_t* data = buffer.get();
    // Hashes the bytes before the record and the bytes after it, leaving the 38-byte record out.
    if (record >= p && record + kDigestRecordSize <= p + n) {
      context.Update(data, data + (record - p));
      context.Update(data + (record - p) + kDigestRecordSize, data + n);
    } else {
      context.Update(data, data + n);
    }
    p += chunk;
  }
  return 0;
}

ulo::ResultCode MetafileInstanceAccessorBase::VerifyOnDisk() noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileInstanceAccessorBase::VerifyOnDisk");
  // Reads the first sector again from the stream instead of using holder_, so the check reflects
  // what is actually on disk.
  auto buffer = AllocateWork(kSectorSize);
  if (!buffer) return fn.Fail(result::kInsufficientResources) << "IO buffer allocation error";
  ULO_RETURN_IF_FAILED(fn, stream_->Read(0, kSectorSize, buffer.get()))
      << "IO stream read error: could not read header buffer";
  // Only one sector is searched, so the fixed header must be found within the first 512 bytes.
  const std::uint8_t* header = FindFixedHeader(std::span<const std::uint8_t>(buffer.get(), kSectorSize));
  if (header == nullptr) return RootCause(fn, result::kNotFound, "Metafile fixed header not found.");
  if (occupied_size_ > kPracticalSizeLimit)
    return RootCause(fn, result::kUnexpected,
                     "Metafile too big for us (exceeds practical size limit) or on-disk structure corruption.");
  std::array<std::uint8_t, 32> digest{};
  // Hashes occupied_size_ bytes, the value set by Load, Create or ReplicateFrom. A value of 0
  // makes HashSectors fail with "Zero extent".
  ULO_RETURN_IF_FAILED(fn, HashRecalculate(header, *stream_, occupied_size_, digest)) << "HashRecalculate() failed";
  const std::uint16_t size = GetU16(header + kDigest + kDigestSize);
  if (std::memcmp(digest.data(), header + kDigest + kDigestBytes, size) != 0)
    return RootCause(fn, result::kInvalidSignature, "Signature mismatch.");
  return 0;
}

ulo::ResultCode MetafileInstanceAccessorBase::Seal() noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileInstanceAccessorBase::Seal");
  // With nothing loaded, no write is attempted and the result is kUnexpected.
  const ulo::ResultCode sealed =
      holder_ ? metadata::Seal(*stream_, *holder_, occupied_size_, GetHeader()) : result::kUnexpected;
  // The validation summary follows the last step: all flags are cleared if sealing fails, and
  // reset again from the result of verification.
  summary_.SetAll(ulo::Succeeded(sealed));
  ULO_RETURN_IF_FAILED(fn, sealed) << "Metafile instance on-disk sealing failed.";
  fn.Note() << "Performing additional verification after instance is sealed";
  const ulo::ResultCode verified = VerifyOnDisk();
  summary_.SetAll(ulo::Succeeded(verified));
  ULO_RETURN_IF_FAILED(fn, verified) << "Metafile instance on-disk verification failed.";
  return 0;
}

ulo::ResultCode MetafileInstanceAccessorBase::ReplicateFrom(const MetafileInstanceAccessorBase& master) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileInstanceAccessorBase::ReplicateFrom");
  if (!master.IsValid() || !master.holder_) return RootCause(fn, result::kUnexpected, "Master replica is not valid.");
  // The replica stream must already be exactly the master's allocation size; CopyStream would
  // otherwise resize it.
  if (stream_->GetSize() != master.allocation_size_)
    return RootCause(fn, result::kUnexpected, "Master replica capacity mismatch.");
  std::shared_ptr<streams::AlignedBuffer> holder;
  ULO_RETURN_IF_FAILED(fn, NewHolder(&holder)) << "Small memory allocation error";
  ULO_RETURN_IF_FAILED(fn, holder->CopyFrom(*master.holder_)) << "IO buffer copy error";
  // Flags are cleared before any bytes are written, so a failed or partial copy leaves this
  // replica marked invalid.
  summary_.SetAll(false);
  ULO_RETURN_IF_FAILED(fn, CopyStream(*stream_, *master.stream_)) << "CopyStream() failed";
  holder_ = std::move(holder);
  allocation_size_ = master.allocation_size_;
  occupied_size_ = master.occupied_size_;
  fn.Note() << "Performing additional verification after instance is replicated";
  ULO_RETURN_IF_FAILED(fn, VerifyOnDisk()) << "VerifyOnDisk() - Metafile instance on-disk verification failed";
  // The master's summary is copied only after the replica's digest has been confirmed on disk.
  summary_ = master.summary_;
  return 0;
}

// ---- Whole-stream helpers ------------------------------------------------------------------

ulo::ResultCode CopyStream(streams::IByteStream& destination, const streams::IByteStream& source) noexcept {
  const ulo::trace::Function fn("fde::metadata::CopyStream");
  const std::uint64_t size = source.GetSize();
  // The destination is resized only when the sizes differ.
  if (destination.GetSize() != size) {
    ULO_RETURN_IF_FAILED(fn, destination.SetSize(size)) << "IO stream: failed to change the capacity.";
  }
  auto buffer = AllocateWorkFor(size);
  if (!buffer) return fn.Fail(result::kInsufficientResources) << "IO buffer allocation error";
  for (std::uint64_t done = 0; done < size;) {
    // The last piece may be shorter. For example, 300000 bytes are copied as 262144 bytes and then
    // 37856 bytes.
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, kWorkBufferSize));
    ULO_RETURN_IF_FAILED(fn, source.Read(done, piece, buffer.get())) << "IO stream: source read error";
    ULO_RETURN_IF_FAILED(fn, destination.Write(done, piece, buffer.get())) << "IO stream: destination write error";
    done += piece;
  }
  return 0;
}

ulo::ResultCode MoveSectorsRelative(streams::IByteStream& stream, std::uint64_t destination, std::uint64_t source,
                                    std::uint64_t count) noexcept {
  const ulo::trace::Function fn("fde::metadata::MoveSectorsRelative");
  // Offsets and count must be whole sectors, and the moves themselves are done in pieces of up to
  // kWorkBufferSize bytes.
  if (destination % kSectorSize != 0) return RootCause(fn, result::kUnexpected, "Arguments: dstOffsetBytes not aligned");
  if (source % kSectorSize != 0) return RootCause(fn, result::kUnexpected, "Arguments: srcOffsetBytes not aligned");
  if (count % kSectorSize != 0) return RootCause(fn, result::kUnexpected, "Arguments: countBytes not aligned");
  if (destination == source || count == 0) return 0;
  auto buffer = AllocateWorkFor(count);
  if (!buffer) return RootCause(fn, result::kInsufficientResources, "IO buffer allocation error");
  auto move_piece = [&](std::uint64_t at, std::uint32_t piece) -> ulo::ResultCode {
    if (const ulo::ResultCode rc = stream.Read(source + at, piece, buffer.get()); ulo::Failed(rc)) {
      RootCauseLine(fn, __LINE__) << "IO stream: source read error";
      return rc;
    }
    if (const ulo::ResultCode rc = stream.Write(destination + at, piece, buffer.get()); ulo::Failed(rc)) {
      RootCauseLine(fn, __LINE__) << "IO stream: destination write error";
      return rc;
    }
    return 0;
  };
  // Like memmove, the order depends on direction. Moving toward lower offsets copies from the
  // front; moving toward higher offsets copies from the back, so overlapping source bytes are read
  // before they are overwritten.
  if (destination < source) {
    for (std::uint64_t done = 0; done < count;) {
      const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(count - done, kWorkBufferSize));
      if (const ulo::ResultCode rc = move_piece(done, piece); ulo::Failed(rc)) return rc;
      done += piece;
    }
  } else {
    // For count 524288 moved up by 512, the second piece (bytes 262144 to 524288) moves first,
    // then the first piece.
    for (std::uint64_t left = count; left > 0;) {
      const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kWorkBufferSize));
      left -= piece;
      if (const ulo::ResultCode rc = move_piece(left, piece); ulo::Failed(rc)) return rc;
    }
  }
  return 0;
}

}  // namespace fde::metadata

namespace fde::streams {

// Writes zero bytes: the buffer is value-initialized by the trailing (), and it is at most
// kWorkBufferSize bytes, reused for each piece.
ulo::ResultCode FillWithValue(IByteStream& stream, std::uint64_t offset, std::uint32_t count) noexcept {
  const ulo::trace::Function fn("fde::streams::FillWithValue");
  // A zero count is rejected with kInvalidArgument instead of doing nothing.
  if (count == 0) return fn.Fail(ulo::result::kInvalidArgument) << "failed to allocate buffer";
  const std::uint32_t size = std::min<std::uint32_t>(count, fde::metadata::metafile::kWorkBufferSize);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]());
  if (!buffer) return fn.Fail(ulo::result::kInsufficientResources) << "failed to allocate buffer";
  for (std::uint64_t done = 0; done < count;) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(count - done, size));
    ULO_RETURN_IF_FAILED(fn, stream.Write(offset + done, piece, buffer.get())) << "failed write data";
    done += piece;
  }
  return 0;
}

}  // namespace fde::streams
