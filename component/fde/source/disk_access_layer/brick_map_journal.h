#pragma once
// The brick-map journal (EMWAL): every snapshot goes first into instance 1 and then into
// instance 2, so that at every moment one of them holds a complete snapshot; a scan takes
// the newer of the two.

#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "disk_access_layer/brick_map_journal_instance.h"
#include "metadata/disk_access_layer_stream_set.h"

namespace fde::disk_access_layer {

// The slots at which the two instances continue writing; {0, 0} starts both rings at 0.
struct BrickMapJournalPositions {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  friend bool operator==(const BrickMapJournalPositions&, const BrickMapJournalPositions&) = default;
};

// Held while the mirror of the latest stored snapshot and its sequence are updated; what
// else it protects is the caller's affair.
class IBrickMapLock {
 public:
  virtual ~IBrickMapLock() = default;
  virtual void Lock() noexcept = 0;
  virtual void Unlock() noexcept = 0;
};

class NullBrickMapLock final : public IBrickMapLock {
 public:
  void Lock() noexcept override {}
  void Unlock() noexcept override {}
};

class IBrickMapJournalRecoveryScanner {
 public:
  virtual ~IBrickMapJournalRecoveryScanner() = default;
  // Unreadable slots count as invalid records; `map` is replaced only on success.
  virtual ulo::ResultCode ScanForRecovery(std::shared_ptr<IBrickMap>& map, std::uint64_t& sequence) noexcept = 0;
};

template <class Instance>
class BrickMapJournalImpl final : public IBrickMapJournalRecoveryScanner {
 public:
  using InstanceType = Instance;
  using MapType = typename Instance::MapType;

  // Copies the set; the instances refer to its first two streams.
  explicit BrickMapJournalImpl(const metadata::DiskAccessLayerStreamSet& streams) noexcept
      : streams_(streams), instance1_(streams_.brickMapJournal1.get()), instance2_(streams_.brickMapJournal2.get()) {}
  BrickMapJournalImpl(const BrickMapJournalImpl&) = delete;
  BrickMapJournalImpl& operator=(const BrickMapJournalImpl&) = delete;

  ulo::ResultCode Initialize(const BrickMapParams& params, const BrickMapJournalPositions& positions) noexcept;
  // Mode 0 ordinary, 1 recovery. Both empty: an empty map with sequence 1.
  ulo::ResultCode ScanJournalsImpl(std::uint32_t mode, std::shared_ptr<IBrickMap>& map, std::uint64_t& sequence,
                                   BrickMapJournalPositions& positions) noexcept;
  ulo::ResultCode ScanForRecovery(std::shared_ptr<IBrickMap>& map, std::uint64_t& sequence) noexcept override;
  // `buffer` is a record-size buffer holding the map; both instances receive identical
  // records. `latestStoredSequence` and `latestStoredMap` may be null.
  ulo::ResultCode UpdateSequenceAndStoreSnapshot(std::shared_ptr<streams::IAlignedBuffer> buffer, std::uint64_t sequence,
                                                 IBrickMapLock& lock, std::uint64_t* latestStoredSequence,
                                                 IBrickMap* latestStoredMap) noexcept;
  // Zero-fills `buffer` and writes it into every slot of both instances.
  ulo::ResultCode CleanupJournals(streams::IAlignedBuffer& buffer) noexcept;

  static std::string_view TraceName() noexcept;

 private:
  metadata::DiskAccessLayerStreamSet streams_;
  Instance instance1_;
  Instance instance2_;
};

extern template class BrickMapJournalImpl<BrickMapJournalInstanceV2>;
extern template class BrickMapJournalImpl<BrickMapJournalInstanceV1>;

}  // namespace fde::disk_access_layer
