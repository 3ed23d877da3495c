/*
 * Keeps brick-map snapshots in two journal instances of the same type. A scan reads both and fails
 * if both are damaged, or if one is damaged and the other is empty. Two empty instances give a
 * fresh empty map with sequence 1. Otherwise the snapshot comes from the instance with the higher
 * sequence. A store writes instance 1, then updates the caller's latest-stored copy under the
 * brick-map lock, then writes instance 2. The template is instantiated below for the V1 and V2
 * instance types.
 */
#include "disk_access_layer/brick_map_journal.h"

#include <cstring>
#include <string>
#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/trace_name.h"

namespace fde::disk_access_layer {
namespace {

// Holds the brick-map lock for the guard's scope. Copying is deleted so each Lock is matched by
// exactly one Unlock.
class BrickMapLockGuard {
 public:
  explicit BrickMapLockGuard(IBrickMapLock& lock) noexcept : lock_(lock) { lock_.Lock(); }
  ~BrickMapLockGuard() { lock_.Unlock(); }
  BrickMapLockGuard(const BrickMapLockGuard&) = delete;
  BrickMapLockGuard& operator=(const BrickMapLockGuard&) = delete;

 private:
  IBrickMapLock& lock_;
};

// The outcome of one instance's scan; a failed scan reads as empty with sequence 0.
struct InstanceScan {
  // Result of the instance's Scan; a negative value marks the scan as failed.
  ulo::ResultCode rc = 0;
  // Reset to 0 on failure, so a failed instance normally loses the newest-sequence comparison.
  std::uint64_t sequence = 0;
  bool empty = true;
  bool failed() const noexcept { return rc < 0; }
};

template <class Instance>
InstanceScan ScanInstance(const ulo::trace::Function& fn, Instance& instance, std::uint32_t mode,
                          std::uint32_t& position, const char* failure, const char* label) noexcept {
  // `position` is written through the reference into the caller's positions; on failure it is
  // forced to 0.
  InstanceScan scan;
  scan.rc = instance.Scan(mode, scan.sequence, scan.empty, position);
  if (scan.failed()) {
    fn.ResultNote(scan.rc) << failure;
    scan.sequence = 0;
    scan.empty = true;
    position = 0;
  } else {
    fn.Note() << label << scan.sequence << ", is empty: " << (scan.empty ? 1 : 0) << ", recordPosition: " << position;
  }
  return scan;
}

}  // namespace

template <class Instance>
std::string_view BrickMapJournalImpl<Instance>::TraceName() noexcept {
  // A function-local static, built once per instantiation on first use; the view returned points
  // into it.
  static const std::string name =
      std::string("fde::disk_access_layer::BrickMapJournalImpl<class ") + std::string(Instance::kTraceName) + ">";
  return name;
}

template <class Instance>
ulo::ResultCode BrickMapJournalImpl<Instance>::Initialize(const BrickMapParams& params,
                                                          const BrickMapJournalPositions& positions) noexcept {
  ulo::trace::Operation op(FDE_DAL_TRACE_NAME(TraceName(), "Initialize"));
  // Stops at the first failure, so instance2_ is not initialized when instance1_ fails.
  ULO_RETURN_IF_FAILED(op, instance1_.Initialize(params, positions.first)) << "failed to initialize 1st journal instance";
  ULO_RETURN_IF_FAILED(op, instance2_.Initialize(params, positions.second))
      << "failed to initialize 2nd journal instance";
  return op.Return(0);
}

template <class Instance>
ulo::ResultCode BrickMapJournalImpl<Instance>::ScanJournalsImpl(std::uint32_t mode, std::shared_ptr<IBrickMap>& map,
                                                                std::uint64_t& sequence,
                                                                BrickMapJournalPositions& positions) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "ScanJournalsImpl"));
  const InstanceScan first =
      ScanInstance(fn, instance1_, mode, positions.first, "failed to scan 1st instance", "first sequence: ");
  const InstanceScan second =
      ScanInstance(fn, instance2_, mode, positions.second, "failed to scan 2nd instance", "second sequence: ");
  // The error returned carries the first instance's code.
  if (first.failed() && second.failed())
    return fn.Fail(first.rc) << "both journals are damaged, reconstructing of brick map is impossible";
  // An instance that could not be read may hold the newest snapshot: beside an empty one, an
  // all-unencrypted map would be taken for the truth and an encrypted disk read as plain.
  if ((first.failed() && second.empty) || (second.failed() && first.empty))
    return fn.Fail(first.failed() ? first.rc : second.rc)
           << "one journal is damaged and the other is empty, reconstructing of brick map is impossible";
  // Reached only when neither instance failed, since a failed scan reads as empty and those cases
  // returned above. The empty map comes from instance1_, and sequence 1 is the smallest allowed.
  // The note is traced at info level even though the call succeeds.
  if (first.empty && second.empty) {
    ULO_RETURN_IF_FAILED(fn, instance1_.ConstructEmptyBrickMap(map)) << "failed to create empty brick map";
    sequence = 1;
    fn.Failed(0, ulo::trace_level::kInfo) << "both journal storages are empty, setting minimal allowed brick sequence: "
                                          << 1;
    return 0;
  }
  // Example: first 5 and second 7 give sequence 7 read from instance2_. On a tie, instance1_ is
  // used. A failed instance counts as 0, so the other's sequence is normally taken.
  sequence = first.sequence < second.sequence ? second.sequence : first.sequence;
  fn.Note() << "latest sequence is: " << sequence;
  Instance& newest = first.sequence < second.sequence ? instance2_ : instance1_;
  ULO_RETURN_IF_FAILED(fn, newest.GetLatestMapSnapshot(map, sequence)) << "failed to get latest brick map";
  return 0;
}

template <class Instance>
ulo::ResultCode BrickMapJournalImpl<Instance>::ScanForRecovery(std::shared_ptr<IBrickMap>& map,
                                                               std::uint64_t& sequence) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "ScanForRecovery"));
  std::shared_ptr<IBrickMap> found;
  BrickMapJournalPositions positions;
  // Mode 1 is passed for recovery, and the scanned positions are discarded. `map` is assigned only
  // after the scan succeeds, so on failure the caller's map stays as it was.
  ULO_RETURN_IF_FAILED(fn, ScanJournalsImpl(1, found, sequence, positions)) << "failed to perform journal scanning";
  map = std::move(found);
  return 0;
}

template <class Instance>
ulo::ResultCode BrickMapJournalImpl<Instance>::UpdateSequenceAndStoreSnapshot(
    std::shared_ptr<streams::IAlignedBuffer> buffer, std::uint64_t sequence, IBrickMapLock& lock,
    std::uint64_t* latestStoredSequence, IBrickMap* latestStoredMap) noexcept {
  ulo::trace::DetailedOperation op(FDE_DAL_TRACE_NAME(TraceName(), "UpdateSequenceAndStoreSnapshot"));
  op.Begin() << " storing brick map snapshot " << sequence;
  // If this first write fails, neither the caller's latest-stored copies nor instance2_ are
  // touched.
  ULO_RETURN_IF_FAILED(op, instance1_.UpdateSequenceAndStoreMapSnapshot(buffer, sequence))
      << "failed to store brick map in 1st journal instance";
  {
    // The mirror follows as soon as the first copy is durable.
    const BrickMapLockGuard guard(lock);
    // Done under the caller's lock, so code reading the latest-stored map and sequence under the
    // same lock sees both change together. This happens after instance1_ holds the snapshot and
    // before instance2_ does.
    if (latestStoredMap != nullptr) {
      ULO_RETURN_IF_FAILED(op, latestStoredMap->CopyDataFrom(streams::GetBufferRange(*buffer)))
          << "failed to copy latest stored brick map";
    }
    if (latestStoredSequence != nullptr) *latestStoredSequence = sequence;
  }
  // A failure here is returned after the caller's latest-stored map and sequence already show this
  // snapshot, and instance1_ already holds it.
  ULO_RETURN_IF_FAILED(op, instance2_.UpdateSequenceAndStoreMapSnapshot(buffer, sequence))
      << "failed to store brick map in 2nd journal instance";
  return op.Return(0);
}

template <class Instance>
ulo::ResultCode BrickMapJournalImpl<Instance>::CleanupJournals(streams::IAlignedBuffer& buffer) noexcept {
  ulo::trace::Operation op(FDE_DAL_TRACE_NAME(TraceName(), "CleanupJournals"));
  // The buffer is zeroed once and then handed to both cleanups; a buffer without data is passed on
  // as it is.
  if (buffer.data() != nullptr) std::memset(buffer.data(), 0, buffer.size());
  ULO_RETURN_IF_FAILED(op, instance1_.CleanupJournal(buffer)) << "failed to cleanup 1st journal instance";
  ULO_RETURN_IF_FAILED(op, instance2_.CleanupJournal(buffer)) << "failed to cleanup 2nd journal instance";
  return op.Return(0);
}

// Explicit instantiations, so the member definitions in this file exist for both instance types.
template class BrickMapJournalImpl<BrickMapJournalInstanceV2>;
template class BrickMapJournalImpl<BrickMapJournalInstanceV1>;

}  // namespace fde::disk_access_layer
