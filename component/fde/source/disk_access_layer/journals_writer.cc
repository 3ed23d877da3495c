/*
 * Implements the journals writer's lifecycle and its sequence bookkeeping. Initialize only
 * allocates the two record buffers and records params, positions and the starting sequence.
 * InitializeJournals later builds and opens the brick-map journal and the user-data writer over
 * the given streams, wiping them if a cleanup was requested; every store call needs both stages
 * done. currentSequence_ is the user-data sequence and latestStoredSequence_ the newest stored
 * snapshot, and their gap drives IsSnapshotNeeded. pendingSyncExtent_ and pendingSyncCount_ gather
 * the range for the next SyncData record and reset on NextSequence.
 */
#include "disk_access_layer/journals_writer.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/trace_name.h"

namespace fde::disk_access_layer {

bool MergeExtents(const Extent& pending, const Extent& extent, Extent& merged) noexcept {
  if (pending.length == 0) {
    merged = extent;
    return true;
  }
  if (extent.length == 0) {
    merged = pending;
    return true;
  }
  const std::uint64_t pendingEnd = pending.offset + pending.length;
  const std::uint64_t extentEnd = extent.offset + extent.length;
  // The test is strict, so touching extents merge: pending {0, 100} and extent {100, 50} give {0,
  // 150}. Extent {101, 10} leaves a one-byte gap (100 < 101) and returns false, leaving merged
  // untouched.
  if (std::min(pendingEnd, extentEnd) < std::max(pending.offset, extent.offset)) return false;
  const std::uint64_t start = std::min(pending.offset, extent.offset);
  merged = Extent{start, std::max(pendingEnd, extentEnd) - start};
  return true;
}

template <class UserDataWriter, class BrickMapJournal>
std::string_view JournalsWriter<UserDataWriter, BrickMapJournal>::TraceName() noexcept {
  // Built once; each substr drops the namespace prefix, sizeof minus one being the prefix's length
  // without its null.
  static const std::string name = std::string("fde::disk_access_layer::JournalsWriter<class ") +
                                  std::string(UserDataWriter::TraceName()).substr(sizeof("fde::disk_access_layer::") - 1) +
                                  ",class " +
                                  std::string(BrickMapJournal::TraceName()).substr(sizeof("fde::disk_access_layer::") - 1) +
                                  ">";
  return name;
}

template <class UserDataWriter, class BrickMapJournal>
ulo::ResultCode JournalsWriter<UserDataWriter, BrickMapJournal>::Initialize(const BrickMapParams& params,
                                                                            const BrickMapJournalPositions& positions,
                                                                            std::uint64_t sequence) noexcept {
  ulo::trace::Operation op(FDE_DAL_TRACE_NAME(TraceName(), "Initialize"));
  // Only the two buffers mark this stage done; the journals come later in InitializeJournals.
  ULO_FAIL_IF(op, userDataBuffer_ && brickMapBuffer_, ulo::result::kAlreadyDone)
      << "duplicate initialization is not allowed";
  std::shared_ptr<streams::IAlignedBuffer> userData;
  ULO_RETURN_IF_FAILED(op, UserDataWriter::CreateAlignedBuffer(params, userData)) << "failed to create user data buffer";
  std::shared_ptr<streams::IAlignedBuffer> brickMap;
  ULO_RETURN_IF_FAILED(op, BrickMapJournal::MapType::CreateAlignedBuffer(params, brickMap))
      << "failed to create brick map buffer";
  // Both buffers are made into locals and assigned only after both succeed, so a failed call
  // leaves the writer unchanged.
  userDataBuffer_ = std::move(userData);
  brickMapBuffer_ = std::move(brickMap);
  params_ = params;
  positions_ = positions;
  // With sequence 0 the defaults stay (current 1, latest stored 0), so IsSnapshotBehind is true
  // from the start.
  if (sequence != 0) {
    currentSequence_ = sequence;
    latestStoredSequence_ = sequence;
  } else {
    cleanupRequested_ = true;
    op.Note() << "requested journals cleanup";
  }
  return op.Return(0);
}

template <class UserDataWriter, class BrickMapJournal>
ulo::ResultCode JournalsWriter<UserDataWriter, BrickMapJournal>::InitializeJournals(
    const metadata::DiskAccessLayerStreamSet& streams) noexcept {
  ulo::trace::Operation op(FDE_DAL_TRACE_NAME(TraceName(), "InitializeJournals"));
  ULO_FAIL_IF(op, !userDataBuffer_ || !brickMapBuffer_, ulo::result::kNotInitialized) << "buffers are not initialized";
  ULO_FAIL_IF(op, IsInitialized(), ulo::result::kAlreadyDone) << "duplicate initialization is not allowed";
  // nothrow new reports allocation failure as null instead of throwing out of this noexcept
  // function.
  std::unique_ptr<BrickMapJournal> brickMapJournal(new (std::nothrow) BrickMapJournal(streams));
  ULO_FAIL_IF(op, !brickMapJournal, ulo::result::kOutOfMemory) << "failed to construct brick-map journal writer";
  ULO_RETURN_IF_FAILED(op, brickMapJournal->Initialize(params_, positions_))
      << "failed to initialize brick-map journal writer";
  std::unique_ptr<UserDataWriter> userDataWriter(new (std::nothrow) UserDataWriter(params_, streams));
  ULO_FAIL_IF(op, !userDataWriter, ulo::result::kOutOfMemory) << "failed to construct user-data journal writer";
  ULO_RETURN_IF_FAILED(op, userDataWriter->Initialize(userDataBuffer_)) << "failed to initialize user-data journal writer";
  // Members are set only after both parts initialise. The cleanup must come after them, because
  // CleanupJournals checks IsInitialized. A failed cleanup still leaves the writer initialised.
  brickMapJournal_ = std::move(brickMapJournal);
  userDataWriter_ = std::move(userDataWriter);
  streams_ = streams;
  if (cleanupRequested_) {
    op.Note() << "performing journals storage cleanup";
    ULO_RETURN_IF_FAILED(op, CleanupJournals()) << "failed to cleanup journals";
  }
  return op.Return(0);
}

template <class UserDataWriter, class BrickMapJournal>
ulo::ResultCode JournalsWriter<UserDataWriter, BrickMapJournal>::CleanupJournals() noexcept {
  ulo::trace::Operation op(FDE_DAL_TRACE_NAME(TraceName(), "CleanupJournals"));
  ULO_FAIL_IF(op, !IsInitialized(), ulo::result::kNotInitialized) << "journals are not initialized";
  // The user-data journal is wiped first, then the brick-map journals, which are handed the
  // brick-map buffer.
  ULO_RETURN_IF_FAILED(op, userDataWriter_->CleanupJournal()) << "failed to cleanup user-data journal";
  ULO_RETURN_IF_FAILED(op, brickMapJournal_->CleanupJournals(*brickMapBuffer_)) << "failed to cleanup brick map journals";
  return op.Return(0);
}

// Before the journals are open there is no ring to measure: no snapshot is due.
template <class UserDataWriter, class BrickMapJournal>
bool JournalsWriter<UserDataWriter, BrickMapJournal>::IsSnapshotNeeded() const noexcept {
  if (!IsSnapshotBehind() || !userDataWriter_) return false;
  // With 64 user-data slots the threshold is 16, so current 20 against stored 4 needs a snapshot.
  // Below 4 slots, integer division makes the threshold 0, so any lag counts.
  return currentSequence_ - latestStoredSequence_ >= userDataWriter_->GetSlotCount() / 4;
}

template <class UserDataWriter, class BrickMapJournal>
ulo::ResultCode JournalsWriter<UserDataWriter, BrickMapJournal>::NextSequence() noexcept {
  // A new sequence starts with no pending sync range and a zero count.
  ++currentSequence_;
  pendingSyncCount_ = 0;
  pendingSyncExtent_ = Extent{0, 0};
  return 0;
}

template <class UserDataWriter, class BrickMapJournal>
bool JournalsWriter<UserDataWriter, BrickMapJournal>::AddPendingSyncExtent(const Extent& extent) noexcept {
  // The count grows on every call, merged or not, so IsSyncNeeded counts extents added, not ranges
  // kept.
  ++pendingSyncCount_;
  Extent merged;
  if (MergeExtents(pendingSyncExtent_, extent, merged)) {
    pendingSyncExtent_ = merged;
    return true;
  }
  // On a gap, the earlier pending range is dropped and the new extent starts over.
  pendingSyncExtent_ = extent;
  return false;
}

template <class UserDataWriter, class BrickMapJournal>
ulo::ResultCode JournalsWriter<UserDataWriter, BrickMapJournal>::StoreBrickMapSnapshot(std::uint64_t sequence,
                                                                                       IBrickMapLock& lock,
                                                                                       IBrickMap* latestStoredMap) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "StoreBrickMapSnapshot"));
  ULO_FAIL_IF(fn, !IsInitialized(), ulo::result::kNotInitialized) << "journals are not initialized";
  // latestStoredSequence_ goes in by pointer, so the journal can record the stored sequence where
  // IsSnapshotBehind and IsSnapshotNeeded read it.
  ULO_RETURN_IF_FAILED(fn, brickMapJournal_->UpdateSequenceAndStoreSnapshot(brickMapBuffer_, sequence, lock,
                                                                            &latestStoredSequence_, latestStoredMap))
      << "failed to store BM snapshot";
  return 0;
}

template <class UserDataWriter, class BrickMapJournal>
ulo::ResultCode JournalsWriter<UserDataWriter, BrickMapJournal>::StoreUserData(const Extent& extent) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "StoreUserData"));
  ULO_FAIL_IF(fn, !IsInitialized(), ulo::result::kNotInitialized) << "journals are not initialized";
  // Stored under currentSequence_, so records between NextSequence calls share one sequence.
  return userDataWriter_->StoreUserData(currentSequence_, extent);
}

template <class UserDataWriter, class BrickMapJournal>
ulo::ResultCode JournalsWriter<UserDataWriter, BrickMapJournal>::StoreSyncData(bool& stored) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "StoreSyncData"));
  ULO_FAIL_IF(fn, !IsInitialized(), ulo::result::kNotInitialized) << "journals are not initialized";
  // Sends pendingSyncExtent_ as accumulated; it is cleared by NextSequence, not here.
  return userDataWriter_->StoreSyncData(currentSequence_, pendingSyncExtent_, stored);
}

// Explicit instantiations for V2 and V1, matching the header's extern declarations, so other files
// link against these.
template class JournalsWriter<UserDataJournalWriterBase<UserDataRecordV2>, BrickMapJournalImpl<BrickMapJournalInstanceV2>>;
template class JournalsWriter<UserDataJournalWriterBase<UserDataRecordV1>, BrickMapJournalImpl<BrickMapJournalInstanceV1>>;

}  // namespace fde::disk_access_layer
