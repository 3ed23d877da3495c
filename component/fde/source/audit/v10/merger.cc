/*
 * Folds each evicted blob into running state, then turns that state into a single overflow record.
 * Merge partly deserializes the blob through the serializer. It builds the new type list, id range
 * and creation time on local copies and writes them into the members only after every step has
 * succeeded. GetMergeResult combines the version, event id and disk id from the constructor with
 * the merged state into an OverflowEvent and serializes it with the same serializer. At least one
 * Merge must come before GetMergeResult.
 */
#include "audit/v10/merger.h"

#include <algorithm>

#include "audit/serialization_helper.h"
#include "audit/traced_operation.h"

namespace fde::audit::v10 {
namespace {

using TypeIds = ulo_px::vector_t<std::uint32_t>;

// The copy is built in a fresh vector first, so a failed append leaves `to` untouched rather than
// half filled.
ulo::ResultCode CopyTypeIds(const TypeIds& from, TypeIds& to) noexcept {
  TypeIds copy;
  if (const ulo::ResultCode rc = copy.append(from.data(), from.data() + from.size()); ulo::Failed(rc)) return rc;
  to = std::move(copy);
  return 0;
}

// A duplicate returns 0 without appending, which keeps ids in order of first appearance: merging
// types 5, 7, 5 gives {5, 7}.
ulo::ResultCode AddOnce(TypeIds& ids, std::uint32_t id) noexcept {
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return 0;
  return ids.append(id);
}

}  // namespace

Merger::Merger(std::uint32_t version, std::uint64_t event_id, const platform::GUID& disk_id,
               std::shared_ptr<ISerializer> serializer,
               std::shared_ptr<system::DatetimeProvider> time_provider) noexcept
    : event_id_(event_id),
      disk_id_(disk_id),
      version_(version),
      serializer_(std::move(serializer)),
      time_provider_(std::move(time_provider)) {}

ulo::ResultCode Merger::Merge(const ByteVector& blob) noexcept {
  const TracedOperation op("fde::audit::v10::Merger::Merge");
  BaseEvent head;
  ByteVector custom_part;
  ULO_RETURN_IF_FAILED(op, serializer_->Deserialize(blob, head, custom_part))
      << "Failed to partly deserialize mergee";
  TypeIds type_ids;
  ULO_RETURN_IF_FAILED(op, CopyTypeIds(deleted_event_type_ids_, type_ids)) << "Failed to copy deleted events";
  std::uint64_t first = first_deleted_event_id_;
  std::uint64_t last = last_deleted_event_id_;
  system::DateTime creation_time = creation_time_;
  ULO_RETURN_IF_FAILED(op, AddOnce(type_ids, head.type)) << "Failed to add deleted event id";
  // The first merge sets both ends of the range to its own id and takes the creation time from the
  // clock. Later merges only widen the range, so ids 12 then 9 give first 9 and last 12, and the
  // creation time stays that of the first merge.
  if (merged_count_ == 0) {
    first = last = head.eventId;
    ULO_RETURN_IF_FAILED(op, time_provider_->GetCurrentDateTime(creation_time)) << "Failed to get current time";
  } else {
    first = std::min(first, head.eventId);
    last = std::max(last, head.eventId);
  }
  // The whole blob is read a second time as an OverflowEvent. The record's own id and type were
  // already added above, and its covered range is folded in as well: a current range of 9..9 plus
  // an earlier 3..8 gives 3..9.
  if (head.type == static_cast<std::uint32_t>(EventType::kOverflow)) {
    // Coverage accumulates: an earlier record's range and types pass into this one.
    OverflowEvent earlier;
    ULO_RETURN_IF_FAILED(op, SerializationHelper::Deserialize(*serializer_, blob, earlier))
        << "Failed to deserialize previous overflow event";
    for (const std::uint32_t id : earlier.deletedEventTypeIds) {
      ULO_RETURN_IF_FAILED(op, AddOnce(type_ids, id)) << "Failed to add deleted event id";
    }
    first = std::min(first, earlier.firstDeletedEventId);
    last = std::max(last, earlier.lastDeletedEventId);
  }
  // This is the commit point, and every fallible step lies above it.
  deleted_event_type_ids_ = std::move(type_ids);
  first_deleted_event_id_ = first;
  last_deleted_event_id_ = last;
  ++merged_count_;
  creation_time_ = creation_time;
  return op.Succeed();
}

ulo::ResultCode Merger::GetMergeResult(ByteVector* blob) noexcept {
  const TracedOperation op("fde::audit::v10::Merger::GetMergeResult");
  ULO_FAIL_IF(op, merged_count_ == 0, ulo::result::kInvalidState) << "Not merged!";
  system::DateTime now;
  ULO_RETURN_IF_FAILED(op, time_provider_->GetCurrentDateTime(now)) << "Failed to get current time";
  OverflowEvent record;
  record.type = static_cast<std::uint32_t>(EventType::kOverflow);
  record.version = version_;
  record.eventId = event_id_;
  record.diskId = disk_id_;
  // eventTime is the time of the first merge and recordTime is the moment the result is built, so
  // two results from the same merger differ only in recordTime.
  record.eventTime = creation_time_;
  record.recordTime = now;
  record.firstDeletedEventId = first_deleted_event_id_;
  record.lastDeletedEventId = last_deleted_event_id_;
  ULO_RETURN_IF_FAILED(op, CopyTypeIds(deleted_event_type_ids_, record.deletedEventTypeIds))
      << "Failed to copy deleted event type ids";
  ULO_RETURN_IF_FAILED(op, SerializationHelper::Serialize(*serializer_, record, *blob))
      << "Failed to serialize merge result";
  return op.Succeed();
}

}  // namespace fde::audit::v10
