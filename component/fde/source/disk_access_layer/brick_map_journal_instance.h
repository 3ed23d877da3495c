#pragma once
// One brick-map journal instance: a ring of snapshot records in one journal area. A record
// is a whole brick-map buffer whose first 46 bytes are its header:
//
//   0 u32 digest algorithm (2 = SHA-1)   4 u16 digest size (20)   6 32 digest bytes (SHA-1, 12 zero)
//   38 u64 stored sequence (V2 the sequence, V1 the sequence - 1)
//
// The digest covers the 8 stored sequence bytes and the bitmap (V2: and the mask) that
// starts at the header area's end; padding is not covered. An all-zero slot is never valid.

#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/brick_map_v1.h"
#include "disk_access_layer/brick_map_v2.h"
#include "disk_access_layer/structured_storage.h"
#include "mbr/disk_access_helpers.h"

namespace fde::disk_access_layer {

inline constexpr std::uint32_t kSnapshotDigestRecordSize = 38;
inline constexpr std::uint32_t kSnapshotSequenceOffset = 38;

// The digest record of a snapshot held in memory: SHA-1 over the stored sequence's 8 bytes
// and `dataLength` bytes of `data`. Always succeeds.
void ComputeSnapshotDigest(const std::uint8_t* data, std::uint32_t dataLength, std::uint64_t storedSequence,
                           EmbeddedDigest& digest) noexcept;
void EncodeEmbeddedDigest(const EmbeddedDigest& digest, std::uint8_t* out) noexcept;
EmbeddedDigest DecodeEmbeddedDigest(const std::uint8_t* in) noexcept;

template <class Derived, class Map>
class BrickMapJournalInstanceBase {
 public:
  using MapType = Map;

  // Refers to the stream; its size is taken now.
  explicit BrickMapJournalInstanceBase(streams::IByteStream* stream) noexcept : storage_(stream) {}
  BrickMapJournalInstanceBase(const BrickMapJournalInstanceBase&) = delete;
  BrickMapJournalInstanceBase& operator=(const BrickMapJournalInstanceBase&) = delete;
  virtual ~BrickMapJournalInstanceBase() = default;

  // `nextPosition` is the slot the next store writes.
  ulo::ResultCode Initialize(const BrickMapParams& params, std::uint32_t nextPosition) noexcept;
  // Stamps sequence and digest into the record buffer, then writes it into the next slot.
  ulo::ResultCode UpdateSequenceAndStoreMapSnapshot(std::shared_ptr<streams::IAlignedBuffer> buffer,
                                                    std::uint64_t sequence) noexcept;
  // The verified record at the current position as a new map.
  ulo::ResultCode GetLatestMapSnapshot(std::shared_ptr<IBrickMap>& map, std::uint64_t& sequence) noexcept;
  // Mode 1 reads unreadable slots as invalid records instead of failing.
  ulo::ResultCode Scan(std::uint32_t mode, std::uint64_t& latestSequence, bool& isEmpty,
                       std::uint32_t& nextPosition) noexcept;
  ulo::ResultCode PerformScan(std::uint64_t& latestSequence, bool& isEmpty, std::uint32_t& nextPosition) noexcept;
  ulo::ResultCode FindFirstValidRecord(std::uint32_t& index, streams::IAlignedBuffer& header, bool& isEmpty) noexcept;
  ulo::ResultCode FindLatestSequence(std::uint32_t& index, streams::IAlignedBuffer& header, bool& isEmpty) noexcept;
  ulo::ResultCode ComputeBrickMapDigest(std::uint32_t index, std::uint32_t dataLength, std::uint64_t storedSequence,
                                        EmbeddedDigest& digest) noexcept;
  ulo::ResultCode CleanupJournal(const streams::IAlignedBuffer& buffer) noexcept;
  ulo::ResultCode ConstructBrickMapEx(std::shared_ptr<streams::IAlignedBuffer> buffer,
                                      std::shared_ptr<IBrickMap>& map) noexcept;
  ulo::ResultCode ConstructEmptyBrickMap(std::shared_ptr<IBrickMap>& map) noexcept;

  std::uint32_t GetSlotCount() const noexcept { return slotCount_; }
  std::uint32_t GetCurrentPosition() const noexcept { return currentPosition_; }
  static std::string_view TraceName() noexcept;

 private:
  // The sequence a stored value stands for, and back.
  static std::uint64_t ToStored(std::uint64_t sequence) noexcept { return sequence - Derived::kStoredSequenceBias; }
  static std::uint64_t FromStored(std::uint64_t stored) noexcept { return stored + Derived::kStoredSequenceBias; }
  // Bytes the digest covers after the sequence: the bitmap, and in V2 the mask.
  std::uint32_t DigestedLength() const noexcept;
  std::uint32_t HeaderArea() const noexcept;
  // Reads the header of slot `index` and tells whether the slot's digest holds.
  ulo::ResultCode IsSlotValid(const ulo::trace::Function& fn, std::uint32_t index, streams::IAlignedBuffer& header,
                              bool& valid) noexcept;

  StructuredStorage storage_;
  std::uint32_t currentPosition_ = 0;
  std::uint32_t slotCount_ = 0;
  BrickMapParams params_{};
};

class BrickMapJournalInstanceV2 final : public BrickMapJournalInstanceBase<BrickMapJournalInstanceV2, BrickMapV2> {
 public:
  static constexpr std::string_view kTraceName = "fde::disk_access_layer::BrickMapJournalInstanceV2";
  static constexpr std::uint64_t kStoredSequenceBias = 0;
  static constexpr std::uint32_t kBitmapsHashed = 2;
  using BrickMapJournalInstanceBase::BrickMapJournalInstanceBase;
};

// Version 0 stores the sequence minus one.
class BrickMapJournalInstanceV1 final : public BrickMapJournalInstanceBase<BrickMapJournalInstanceV1, BrickMapV1> {
 public:
  static constexpr std::string_view kTraceName = "fde::disk_access_layer::BrickMapJournalInstanceV1";
  static constexpr std::uint64_t kStoredSequenceBias = 1;
  static constexpr std::uint32_t kBitmapsHashed = 1;
  using BrickMapJournalInstanceBase::BrickMapJournalInstanceBase;
};

extern template class BrickMapJournalInstanceBase<BrickMapJournalInstanceV2, BrickMapV2>;
extern template class BrickMapJournalInstanceBase<BrickMapJournalInstanceV1, BrickMapV1>;

}  // namespace fde::disk_access_layer
