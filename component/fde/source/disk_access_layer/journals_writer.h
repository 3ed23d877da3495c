#pragma once
// The single writing front of a disk's two journals: user-data and SyncData records under
// the current sequence, brick-map snapshots under the sequence the caller names, and the
// decisions when a snapshot or a SyncData record is due. Callers fill the two record
// buffers in place, so storing copies nothing.

#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "disk_access_layer/brick_map_journal.h"
#include "disk_access_layer/user_data_journal.h"

namespace fde::disk_access_layer {

class IJournalsWriter {
 public:
  virtual ~IJournalsWriter() = default;
  virtual std::shared_ptr<streams::IAlignedBuffer> GetUserDataBuffer() const noexcept = 0;
  virtual std::shared_ptr<streams::IAlignedBuffer> GetBrickMapBuffer() const noexcept = 0;
  // Opens both journals; wipes them when the writer was initialised with sequence 0.
  virtual ulo::ResultCode InitializeJournals(const metadata::DiskAccessLayerStreamSet& streams) noexcept = 0;
  virtual bool IsSnapshotBehind() const noexcept = 0;
  // Behind by at least a quarter of the user-data ring.
  virtual bool IsSnapshotNeeded() const noexcept = 0;
  virtual std::uint64_t GetCurrentSequence() const noexcept = 0;
  virtual ulo::ResultCode NextSequence() noexcept = 0;
  // The brick-map buffer as a snapshot of `sequence`.
  virtual ulo::ResultCode StoreBrickMapSnapshot(std::uint64_t sequence, IBrickMapLock& lock,
                                                IBrickMap* latestStoredMap) noexcept = 0;
  // More than 1000 extents pending.
  virtual bool IsSyncNeeded() const noexcept = 0;
  // False only when a gap forced the pending extent to be replaced.
  virtual bool AddPendingSyncExtent(const Extent& extent) noexcept = 0;
  // The user-data buffer as a UserData record for `extent` under the current sequence.
  virtual ulo::ResultCode StoreUserData(const Extent& extent) noexcept = 0;
  virtual ulo::ResultCode StoreSyncData(bool& stored) noexcept = 0;
};

// The union of two extents that overlap or touch; false when a gap lies between them. An
// empty extent merges with anything.
bool MergeExtents(const Extent& pending, const Extent& extent, Extent& merged) noexcept;

template <class UserDataWriter, class BrickMapJournal>
class JournalsWriter final : public IJournalsWriter {
 public:
  JournalsWriter() noexcept = default;
  JournalsWriter(const JournalsWriter&) = delete;
  JournalsWriter& operator=(const JournalsWriter&) = delete;
  // Releases the brick-map journal, the user-data journal writer, the buffers, the streams.
  ~JournalsWriter() override = default;

  // A zero `sequence` requests a wipe of both journals when they are opened.
  ulo::ResultCode Initialize(const BrickMapParams& params, const BrickMapJournalPositions& positions,
                             std::uint64_t sequence) noexcept;
  ulo::ResultCode CleanupJournals() noexcept;
  bool IsInitialized() const noexcept {
    return userDataBuffer_ && brickMapBuffer_ && userDataWriter_ && brickMapJournal_;
  }

  std::shared_ptr<streams::IAlignedBuffer> GetUserDataBuffer() const noexcept override { return userDataBuffer_; }
  std::shared_ptr<streams::IAlignedBuffer> GetBrickMapBuffer() const noexcept override { return brickMapBuffer_; }
  ulo::ResultCode InitializeJournals(const metadata::DiskAccessLayerStreamSet& streams) noexcept override;
  bool IsSnapshotBehind() const noexcept override { return currentSequence_ > latestStoredSequence_; }
  bool IsSnapshotNeeded() const noexcept override;
  std::uint64_t GetCurrentSequence() const noexcept override { return currentSequence_; }
  ulo::ResultCode NextSequence() noexcept override;
  ulo::ResultCode StoreBrickMapSnapshot(std::uint64_t sequence, IBrickMapLock& lock,
                                        IBrickMap* latestStoredMap) noexcept override;
  bool IsSyncNeeded() const noexcept override { return pendingSyncCount_ > 1000; }
  bool AddPendingSyncExtent(const Extent& extent) noexcept override;
  ulo::ResultCode StoreUserData(const Extent& extent) noexcept override;
  ulo::ResultCode StoreSyncData(bool& stored) noexcept override;

  const BrickMapJournalPositions& GetPositions() const noexcept { return positions_; }
  std::uint64_t GetLatestStoredSequence() const noexcept { return latestStoredSequence_; }
  const Extent& GetPendingSyncExtent() const noexcept { return pendingSyncExtent_; }
  bool IsCleanupRequested() const noexcept { return cleanupRequested_; }
  static std::string_view TraceName() noexcept;

 private:
  metadata::DiskAccessLayerStreamSet streams_;
  std::shared_ptr<streams::IAlignedBuffer> userDataBuffer_;
  std::shared_ptr<streams::IAlignedBuffer> brickMapBuffer_;
  std::unique_ptr<UserDataWriter> userDataWriter_;
  std::unique_ptr<BrickMapJournal> brickMapJournal_;
  BrickMapParams params_{};
  BrickMapJournalPositions positions_{};
  std::uint64_t pendingSyncCount_ = 0;
  Extent pendingSyncExtent_{};
  std::uint64_t currentSequence_ = 1;
  std::uint64_t latestStoredSequence_ = 0;
  bool cleanupRequested_ = false;
};

using JournalsWriterV2 =
    JournalsWriter<UserDataJournalWriterBase<UserDataRecordV2>, BrickMapJournalImpl<BrickMapJournalInstanceV2>>;
using JournalsWriterV1 =
    JournalsWriter<UserDataJournalWriterBase<UserDataRecordV1>, BrickMapJournalImpl<BrickMapJournalInstanceV1>>;

extern template class JournalsWriter<UserDataJournalWriterBase<UserDataRecordV2>,
                                     BrickMapJournalImpl<BrickMapJournalInstanceV2>>;
extern template class JournalsWriter<UserDataJournalWriterBase<UserDataRecordV1>,
                                     BrickMapJournalImpl<BrickMapJournalInstanceV1>>;

}  // namespace fde::disk_access_layer
