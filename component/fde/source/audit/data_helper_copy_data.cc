/*
 * Opens the old log for reading and the new one for writing, then checks that the new ring can
 * take every old event. It builds a serializer for each header's serializer version and re-encodes
 * and copies the events. Finally it records the ring state, disk id and event id in the new header
 * and saves it.
 */
#include "audit/data_helper.h"
#include "audit/reserialization_helper.h"
#include "audit/serializer_creator.h"
#include "audit/traced_operation.h"

namespace fde::audit {

ulo::ResultCode DataHelper::CopyData(const std::shared_ptr<const streams::IByteStream>& old_stream,
                                     const std::shared_ptr<streams::IByteStream>& new_stream) noexcept {
  const TracedOperation op("fde::audit::DataHelper::CopyData");
  std::shared_ptr<v10::IHeader> old_header;
  std::shared_ptr<IBufferEnumerator> old_events;
  ULO_RETURN_IF_FAILED(op, LoadForEnumerate(old_stream, &old_header, &old_events))
      << "Failed to load objects for read";
  std::shared_ptr<v10::IHeader> new_header;
  std::shared_ptr<IBuffer> new_ring;
  ULO_RETURN_IF_FAILED(op, LoadForWrite(new_stream, &new_header, &new_ring)) << "Failed to load objects for write";

  std::uint32_t count = 0;
  ULO_RETURN_IF_FAILED(op, old_events->GetCount(&count)) << "Failed to get amount of events in old storage";
  op.Note() << "Trying to copy " << count << " events.";
  std::uint32_t free_bytes = 0;
  ULO_RETURN_IF_FAILED(op, new_ring->GetFreeSpace(&free_bytes)) << "Failed to get available space in new storage";
  // Partial slots don't count: 9216 free bytes give 9 slots, so an old log holding 10 events is
  // refused.
  const std::uint32_t free_slots = free_bytes / v10::kSlotSize;
  ULO_FAIL_IF(op, free_slots < count, ulo::result::kOutOfSpace)
      << "Out of capacity of new storage! Amount to copy:" << count << ", storage capacity:" << free_slots
      << ", storage size:" << free_bytes << ", item size:" << v10::kSlotSize;

  platform::GUID disk_id;
  old_header->GetDiskId(&disk_id);
  const std::uint64_t event_id = old_header->GetEventId();
  std::shared_ptr<ISerializer> new_serializer;
  ULO_RETURN_IF_FAILED(op, SerializerCreator::CreateSerializer(new_header->GetSerializerVersion(), new_serializer))
      << "Failed to create new serializer";
  std::shared_ptr<ISerializer> old_serializer;
  ULO_RETURN_IF_FAILED(op, SerializerCreator::CreateSerializer(old_header->GetSerializerVersion(), old_serializer))
      << "Failed to create old serializer";

  // One buffer is reused for every event, and Reserialize gets it as both input and output.
  ByteVector item;
  if (old_header->HasEvent()) {
    ULO_RETURN_IF_FAILED(op, old_header->GetEvent(&item)) << "Failed to get item";
    ULO_RETURN_IF_FAILED(op, ReserializationHelper::Reserialize(*old_serializer, item, *new_serializer, item))
        << "Failed to reserialize event";
    ULO_RETURN_IF_FAILED(op, new_header->SetEvent(item)) << "Failed to push item";
  }
  // The enumerator's order is kept, and any failed step returns before the new header is saved.
  while (old_events->HasCurrent()) {
    ULO_RETURN_IF_FAILED(op, old_events->GetCurrent(&item)) << "Failed to get item";
    ULO_RETURN_IF_FAILED(op, ReserializationHelper::Reserialize(*old_serializer, item, *new_serializer, item))
        << "Failed to reserialize event";
    ULO_RETURN_IF_FAILED(op, new_ring->PushItem(item)) << "Failed to push item";
    ULO_RETURN_IF_FAILED(op, old_events->MoveNext()) << "Failed to go to next";
  }

  // Without this, the saved header would still describe the empty ring that CreateStorage left.
  BufferState state;
  new_ring->GetState(&state);
  new_header->SetBufferState(state);
  new_header->SetDiskId(disk_id);
  // The old log's last event id carries over, so ids given out in the new log continue from it.
  new_header->SetEventId(event_id);
  ULO_RETURN_IF_FAILED(op, new_header->SaveHeader(*new_stream)) << "Failed to save new header";
  return op.Succeed();
}

}  // namespace fde::audit
