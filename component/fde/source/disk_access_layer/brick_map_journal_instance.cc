/*
 * Stores brick-map snapshots in a ring of slots and finds the newest intact one again. A store
 * stamps the stored sequence and a SHA-1 digest into the record buffer, then writes it into the
 * slot after currentPosition_. A scan binary-searches slot headers for the highest sequence, then
 * walks downwards, checking digests computed from slot data read piecewise from disk, and leaves
 * currentPosition_ on the first slot that verifies. GetLatestMapSnapshot reads whichever slot
 * currentPosition_ names, so Initialize must run first; after Initialize alone, that is the slot
 * before nextPosition. The in-memory and on-disk digest paths feed the same bytes in the same
 * order, so their results compare equal.
 */
#include "disk_access_layer/brick_map_journal_instance.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "crypto/digest_context.h"
#include "disk_access_layer/trace_name.h"
#include "metadata/byte_order.h"

namespace fde::disk_access_layer {
namespace {

using metadata::detail::GetU16;
using metadata::detail::GetU32;
using metadata::detail::GetU64;
using metadata::detail::PutU16;
using metadata::detail::PutU32;
using metadata::detail::PutU64;

// Granularity at which digest input is fed and, for on-disk records, read; it bounds the scratch
// buffer ComputeBrickMapDigest allocates.
constexpr std::uint32_t kDigestPiece = 512;

// The first `size` bytes of another buffer, so that a short last piece is read exactly.
class BufferWindow final : public streams::IAlignedBuffer {
 public:
  // Only the reported size changes; data and alignment come from `whole`, which must outlive the
  // window.
  BufferWindow(streams::IAlignedBuffer& whole, std::uint32_t size) noexcept : whole_(whole), size_(size) {}
  const std::uint8_t* data() const noexcept override { return whole_.data(); }
  std::uint8_t* data() noexcept override { return whole_.data(); }
  std::uint32_t size() const noexcept override { return size_; }
  std::uint8_t alignment() const noexcept override { return whole_.alignment(); }

 private:
  streams::IAlignedBuffer& whole_;
  std::uint32_t size_;
};

// The sequence is hashed first, in the byte order PutU64 also uses on disk, so a header whose
// sequence was altered no longer matches its digest.
void FeedSequence(crypto::DigestContext& context, std::uint64_t storedSequence) noexcept {
  std::uint8_t bytes[8];
  PutU64(bytes, storedSequence);
  context.Update(bytes, bytes + sizeof bytes);
}

// Only the SHA-1 bytes are written; callers reset `digest` first, so the rest of its larger digest
// array stays zero and compares equal.
void FinishDigest(crypto::DigestContext& context, EmbeddedDigest& digest) noexcept {
  digest.algorithm = crypto::kDigestAlgorithmSha1;
  digest.size = crypto::kSha1DigestSize;
  context.Finalize(digest.digest.data(), digest.digest.data() + digest.digest.size());
}

}  // namespace

void ComputeSnapshotDigest(const std::uint8_t* data, std::uint32_t dataLength, std::uint64_t storedSequence,
                           EmbeddedDigest& digest) noexcept {
  // The reset zeroes the unused tail of the digest array, which EncodeEmbeddedDigest copies into
  // the record.
  digest = EmbeddedDigest{};
  crypto::DigestContext context;
  context.Initialize(crypto::kDigestAlgorithmSha1);
  FeedSequence(context, storedSequence);
  // Feeding in pieces gives the same SHA-1 as one Update call, and it mirrors
  // ComputeBrickMapDigest. For example, 1300 bytes go in as 512, 512 and 276.
  for (std::uint32_t done = 0; done < dataLength;) {
    const std::uint32_t piece = std::min(kDigestPiece, dataLength - done);
    context.Update(data + done, data + done + piece);
    done += piece;
  }
  FinishDigest(context, digest);
}

// The layout is algorithm at 0, size at 4 and the full digest array at 6, which
// DecodeEmbeddedDigest reads back symmetrically.
void EncodeEmbeddedDigest(const EmbeddedDigest& digest, std::uint8_t* out) noexcept {
  PutU32(out, digest.algorithm);
  PutU16(out + 4, digest.size);
  std::memcpy(out + 6, digest.digest.data(), digest.digest.size());
}

EmbeddedDigest DecodeEmbeddedDigest(const std::uint8_t* in) noexcept {
  EmbeddedDigest digest;
  digest.algorithm = GetU32(in);
  digest.size = GetU16(in + 4);
  std::memcpy(digest.digest.data(), in + 6, digest.digest.size());
  return digest;
}

template <class Derived, class Map>
std::string_view BrickMapJournalInstanceBase<Derived, Map>::TraceName() noexcept {
  // Built once on first call; the static keeps the returned view valid for the program's lifetime.
  static const std::string name = std::string("fde::disk_access_layer::BrickMapJournalInstanceBase<class ") +
                                  std::string(Derived::kTraceName) + ",class fde::disk_access_layer::" +
                                  (Derived::kBitmapsHashed == 2 ? "BrickMapV2" : "BrickMapV1") + ">";
  return name;
}

template <class Derived, class Map>
std::uint32_t BrickMapJournalInstanceBase<Derived, Map>::DigestedLength() const noexcept {
  // V2 hashes two bitmap-sized regions and V1 one. For example, 16384 bricks give 2048 bitmap
  // bytes, so V2 covers 4096 bytes.
  return Derived::kBitmapsHashed * GetBrickMapLayout(params_).bitmapBytes;
}

template <class Derived, class Map>
std::uint32_t BrickMapJournalInstanceBase<Derived, Map>::HeaderArea() const noexcept {
  // The header size rounded up to the sector size; the hashed data starts at this offset in every
  // record.
  return GetBrickMapLayout(params_).headerArea;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::Initialize(const BrickMapParams& params,
                                                                      std::uint32_t nextPosition) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "Initialize"));
  ULO_FAIL_IF(fn, !params.IsValid(), ulo::result::kInvalidArgument)
      << "Invalid BrickMapParams: brick size: " << params.brickSize << ", sector size: " << params.sectorSize
      << " bytes/sector" << ", disk size: " << params.diskSize << " bytes";
  ULO_RETURN_IF_FAILED(fn, storage_.Initialize(Map::BufferSize(params), params.sectorSize))
      << "failed to initialize storage";
  params_ = params;
  // The cap keeps the slot count within u32. A count of 0 fails the check below, which also rules
  // out the modulo by zero.
  const std::uint64_t count = std::min<std::uint64_t>(storage_.GetSlotCount(), 0xFFFFFFFFu);
  ULO_FAIL_IF(fn, nextPosition >= count, ulo::result::kInvalidArgument)
      << "record position is invalid: " << nextPosition << ", max: " << count;
  slotCount_ = static_cast<std::uint32_t>(count);
  // Positions are stored one behind, because a store advances before writing. For example, count 8
  // and nextPosition 0 give 7, and the first store then lands in slot 0.
  currentPosition_ = static_cast<std::uint32_t>((std::uint64_t{nextPosition} + count - 1) % count);
  return 0;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::UpdateSequenceAndStoreMapSnapshot(
    std::shared_ptr<streams::IAlignedBuffer> buffer, std::uint64_t sequence) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "UpdateSequenceAndStoreMapSnapshot"));
  Map map;
  // The map object is discarded. If it cannot be initialized over the buffer with params_, the
  // call returns before anything is stamped or written.
  ULO_RETURN_IF_FAILED(fn, map.Initialize(params_, buffer)) << "failed to initialize brick map";
  std::uint8_t* record = buffer->data();
  const std::uint64_t stored = ToStored(sequence);
  PutU64(record + kSnapshotSequenceOffset, stored);
  EmbeddedDigest digest;
  // The digest takes `stored` as an argument, and EncodeEmbeddedDigest then overwrites bytes 0 to
  // 37, which lie before the sequence at 38.
  ComputeSnapshotDigest(record + HeaderArea(), DigestedLength(), stored, digest);
  EncodeEmbeddedDigest(digest, record);
  // The position moves before the write and stays moved when the write fails, so that a
  // retry never overwrites the slot of the latest good record.
  currentPosition_ = currentPosition_ + 1 >= slotCount_ ? 0 : currentPosition_ + 1;
  ULO_RETURN_IF_FAILED(fn, storage_.WriteSlot(currentPosition_, *buffer)) << "failed to write record";
  return 0;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::ComputeBrickMapDigest(std::uint32_t index,
                                                                                 std::uint32_t dataLength,
                                                                                 std::uint64_t storedSequence,
                                                                                 EmbeddedDigest& digest) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "ComputeBrickMapDigest"));
  digest = EmbeddedDigest{};
  streams::AlignedBuffer piece;
  // A single 512-byte scratch buffer is reused for every piece, so memory use does not grow with
  // the bitmap size.
  ULO_FAIL_IF(fn, piece.Allocate(0, kDigestPiece) < 0, ulo::result::kInsufficientResources)
      << "failed to allocate memory";
  crypto::DigestContext context;
  context.Initialize(crypto::kDigestAlgorithmSha1);
  FeedSequence(context, storedSequence);
  const std::uint32_t start = HeaderArea();
  for (std::uint32_t done = 0; done < dataLength;) {
    // The window shrinks the last read to the bytes that remain. For example, 1300 bytes are read
    // as 512, 512 and 276 from offset HeaderArea().
    BufferWindow window(piece, std::min(kDigestPiece, dataLength - done));
    ULO_RETURN_IF_FAILED(fn, storage_.ReadSlot(index, start + done, window)) << "failed to read record: " << index;
    context.Update(window.data(), window.data() + window.size());
    done += window.size();
  }
  FinishDigest(context, digest);
  return 0;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::GetLatestMapSnapshot(std::shared_ptr<IBrickMap>& map,
                                                                                std::uint64_t& sequence) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "GetLatestMapSnapshot"));
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  ULO_RETURN_IF_FAILED(fn, Map::CreateAlignedBuffer(params_, buffer)) << "failed to create aligned buffer";
  // The whole record is read, header included, and the new map shares this buffer.
  ULO_RETURN_IF_FAILED(fn, storage_.ReadSlot(currentPosition_, 0, *buffer)) << "failed to read record";
  std::shared_ptr<IBrickMap> made;
  ULO_RETURN_IF_FAILED(fn, ConstructBrickMapEx(buffer, made)) << "failed to create map";
  const std::uint8_t* record = buffer->data();
  const std::uint64_t stored = GetU64(record + kSnapshotSequenceOffset);
  EmbeddedDigest computed;
  ComputeSnapshotDigest(record + HeaderArea(), DigestedLength(), stored, computed);
  // The digest is checked against the in-memory copy just read; on a mismatch, `map` and
  // `sequence` keep their old values.
  ULO_FAIL_IF(fn, !IsDigestEqual(DecodeEmbeddedDigest(record), computed), ulo::result::kInvalidSignature)
      << "digest is not correct";
  map = std::move(made);
  sequence = FromStored(stored);
  return 0;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::Scan(std::uint32_t mode, std::uint64_t& latestSequence,
                                                                bool& isEmpty, std::uint32_t& nextPosition) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "Scan"));
  const bool recovery = mode == 1;
  if (recovery) {
    fn.Note() << "enabling scanning for recovery purposes";
    // The flag is cleared again below whatever PerformScan returns, so a failed recovery scan does
    // not leave the storage in recovery mode.
    storage_.recoveryMode = true;
  }
  const ulo::ResultCode rc = PerformScan(latestSequence, isEmpty, nextPosition);
  if (recovery) {
    fn.Note() << "disabling scanning for recovery purposes";
    storage_.recoveryMode = false;
  }
  return rc;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::IsSlotValid(const ulo::trace::Function& fn,
                                                                       std::uint32_t index,
                                                                       streams::IAlignedBuffer& header,
                                                                       bool& valid) noexcept {
  // Only the header buffer's size is read, from offset 0; the bitmap is read separately by
  // ComputeBrickMapDigest. Callers read the sequence from `header` afterwards, so it must still
  // hold this slot's header on return.
  ULO_RETURN_IF_FAILED(fn, storage_.ReadSlot(index, 0, header)) << "failed to read record: " << index;
  const std::uint64_t stored = GetU64(header.data() + kSnapshotSequenceOffset);
  EmbeddedDigest computed;
  ULO_RETURN_IF_FAILED(fn, ComputeBrickMapDigest(index, DigestedLength(), stored, computed))
      << "failed to compute brick map digest";
  valid = IsDigestEqual(DecodeEmbeddedDigest(header.data()), computed);
  return 0;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::PerformScan(std::uint64_t& latestSequence, bool& isEmpty,
                                                                       std::uint32_t& nextPosition) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "PerformScan"));
  // The outputs are cleared up front, so an empty journal reports sequence 0 and position 0.
  nextPosition = 0;
  latestSequence = 0;
  isEmpty = false;
  streams::AlignedBuffer header;
  ULO_FAIL_IF(fn, header.Allocate(0, kBrickMapHeaderSize) < 0, ulo::result::kInsufficientResources)
      << "failed to allocate header buffer";
  std::uint32_t latest = 0;
  ULO_RETURN_IF_FAILED(fn, FindLatestSequence(latest, header, isEmpty)) << "failed to find latest sequence";
  if (isEmpty) {
    fn.Failed(0, ulo::trace_level::kInfo) << "journal is empty";
    return 0;
  }
  // Downwards from the newest slot; a torn newest record gives way to the one before it.
  for (std::uint32_t i = latest + 1; i-- > 0;) {
    bool valid = false;
    ULO_RETURN_IF_FAILED(fn, IsSlotValid(fn, i, header, valid)) << "failed to read record";
    if (!valid) continue;
    latestSequence = FromStored(GetU64(header.data() + kSnapshotSequenceOffset));
    nextPosition = static_cast<std::uint32_t>((std::uint64_t{i} + 1) % slotCount_);
    // From here GetLatestMapSnapshot reads this verified slot, and the next store writes slot i +
    // 1.
    currentPosition_ = i;
    return 0;
  }
  return fn.Fail(ulo::result::kUnspecifiedError) << "ALL records in storage damaged";
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::FindFirstValidRecord(std::uint32_t& index,
                                                                                streams::IAlignedBuffer& header,
                                                                                bool& isEmpty) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "FindFirstValidRecord"));
  isEmpty = false;
  // Each slot is checked in full, digest included, so a torn or zeroed slot is skipped. With no
  // slots at all, the instance is reported empty.
  for (std::uint32_t slot = 0; slot < slotCount_; ++slot) {
    bool valid = false;
    if (const ulo::ResultCode rc = IsSlotValid(fn, slot, header, valid); rc < 0) return rc;
    if (valid) {
      index = slot;
      return 0;
    }
  }
  isEmpty = true;
  return 0;
}

// Headers only, no digests: the ring holds ascending sequences from the first valid slot up
// to the newest record and older (or zero) ones after it.
template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::FindLatestSequence(std::uint32_t& index,
                                                                              streams::IAlignedBuffer& header,
                                                                              bool& isEmpty) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "FindLatestSequence"));
  ULO_RETURN_IF_FAILED(fn, FindFirstValidRecord(index, header, isEmpty)) << "failed to find first valid record";
  if (isEmpty) {
    fn.Failed(0, ulo::trace_level::kInfo) << "journal is empty";
    return 0;
  }
  // Slot lo always holds sequence `best`, which makes the search converge on the highest sequence.
  // For example, sequences 4,5,6,7,8,1,2,3: mid 4 (8) raises lo, then mids 6, 5 and 4 lower hi,
  // and the result is index 4.
  std::uint64_t best = GetU64(header.data() + kSnapshotSequenceOffset);
  std::uint32_t lo = index;
  std::uint32_t hi = slotCount_;
  while (lo < hi) {
    // The sum is taken in 64 bits because lo + hi can exceed u32 when the slot count nears 2^32.
    const std::uint32_t mid = static_cast<std::uint32_t>((std::uint64_t{lo} + hi) / 2);
    index = mid;
    ULO_RETURN_IF_FAILED(fn, storage_.ReadSlot(mid, 0, header)) << "failed to read record";
    const std::uint64_t stored = GetU64(header.data() + kSnapshotSequenceOffset);
    // The loop ends only through this branch with mid equal to lo, so `index` ends on the newest
    // slot and `header` holds its header.
    if (stored <= best) {
      hi = mid;
    } else {
      lo = mid;
      best = stored;
    }
  }
  return 0;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::CleanupJournal(const streams::IAlignedBuffer& buffer) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "CleanupJournal"));
  // A failed write stops the loop, leaving earlier slots overwritten and later ones untouched. A
  // zeroed buffer makes every rewritten slot invalid, so a later scan reports the instance empty.
  for (std::uint32_t slot = 0; slot < slotCount_; ++slot)
    ULO_RETURN_IF_FAILED(fn, storage_.WriteSlot(slot, buffer)) << "failed to cleanup record: " << slot;
  return 0;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::ConstructBrickMapEx(
    std::shared_ptr<streams::IAlignedBuffer> buffer, std::shared_ptr<IBrickMap>& map) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "ConstructBrickMapEx"));
  std::shared_ptr<Map> made;
  // The function is noexcept, so an allocation failure is caught here and returned as kOutOfMemory
  // instead of terminating.
  try {
    made = std::make_shared<Map>();
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kOutOfMemory) << "failed to construct brick map object";
  }
  ULO_RETURN_IF_FAILED(fn, made->Initialize(params_, std::move(buffer))) << "failed to create brick map";
  // `map` is replaced only after Initialize succeeds.
  map = std::move(made);
  return 0;
}

template <class Derived, class Map>
ulo::ResultCode BrickMapJournalInstanceBase<Derived, Map>::ConstructEmptyBrickMap(std::shared_ptr<IBrickMap>& map) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "ConstructEmptyBrickMap"));
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  // No slot is read; the map is built over a freshly created buffer of the record size for
  // params_.
  ULO_RETURN_IF_FAILED(fn, Map::CreateAlignedBuffer(params_, buffer)) << "failed to create aligned buffer";
  ULO_RETURN_IF_FAILED(fn, ConstructBrickMapEx(std::move(buffer), map)) << "failed to construct brick map";
  return 0;
}

// These match the extern template declarations in the header, so the members defined here are
// compiled once for each instance type.
template class BrickMapJournalInstanceBase<BrickMapJournalInstanceV2, BrickMapV2>;
template class BrickMapJournalInstanceBase<BrickMapJournalInstanceV1, BrickMapV1>;

}  // namespace fde::disk_access_layer
