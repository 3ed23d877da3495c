#pragma once
// The two halves of every Put around the filling of a record. Included only by the
// writer's source, which instantiates them for each record type it writes.
//
// FinishEvent is one complete cycle on the audit container. Until the container's flush
// nothing of the write is durable: a failure before it leaves the container object to
// roll the area back to the last committed write, so the log holds whole writes only and a
// failed event is lost (its id is given to the next one).

#include <new>

#include "audit/data_helper.h"
#include "audit/ft/close_committed.h"
#include "audit/ft/container.h"
#include "audit/serialization_helper.h"
#include "audit/serializer_creator.h"
#include "audit/storage.h"
#include "audit/v10/event_writer.h"
#include "audit/v10/merger.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::audit::v10 {

template <std::uint32_t RecordVersion>
template <EventRecord Record>
ulo::ResultCode EventWriter<RecordVersion>::PrepareEvent(std::unique_ptr<Record>& record) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::EventWriter<3>::PrepareEvent");
  std::unique_ptr<Record> created(new (std::nothrow) Record());
  ULO_FAIL_IF(fn, created == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate event";
  record = std::move(created);
  system::DateTime now;
  ULO_RETURN_IF_FAILED(fn, time_provider_->GetCurrentDateTime(now)) << "Failed to get current time";
  record->type = TypeIdOf<Record>();
  record->eventId = 0;
  record->BaseEvent::version = RecordVersion;
  record->eventTime = now;
  return 0;
}

template <std::uint32_t RecordVersion>
template <EventRecord Record>
ulo::ResultCode EventWriter<RecordVersion>::FinishEvent(Record& record) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::EventWriter<3>::FinishEvent");
  system::DateTime record_time;
  ULO_RETURN_IF_FAILED(fn, time_provider_->GetCurrentDateTime(record_time)) << "Failed to get current time";

  ft::v10::WriteableContainer container;
  ULO_RETURN_IF_FAILED(fn, container.Open(storage_)) << "Failed to open container";
  {
    std::shared_ptr<IHeader> header;
    std::shared_ptr<IBuffer> ring;
    ULO_RETURN_IF_FAILED(fn, DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring))
        << "Failed to load data for write";
    std::shared_ptr<ISerializer> serializer;
    ULO_RETURN_IF_FAILED(fn, SerializerCreator::CreateSerializer(header->GetSerializerVersion(), serializer))
        << "Failed to create serializer";
    std::shared_ptr<IStorage> storage;
    ULO_RETURN_IF_FAILED(fn, StorageCreator::CreateStorage(header, ring, storage)) << "Failed to create storage";

    const std::uint64_t last_id = header->GetEventId();
    platform::GUID disk_id;
    header->GetDiskId(&disk_id);
    record.eventId = last_id + 1;
    record.diskId = disk_id;
    record.recordTime = record_time;
    if (ulo::trace::Line note = fn.Note(); note) {
      note << "Event ID=" << record.eventId << ", Type=" << record.type << ", Date=";
      note.record().AppendDateTime(record.recordTime);
    }

    ByteVector blob;
    ULO_RETURN_IF_FAILED(fn, SerializationHelper::Serialize(*serializer, record, blob)) << "Failed to serialize event";
    Merger merger(RecordVersion, last_id + 2, disk_id, serializer, time_provider_);
    ULO_RETURN_IF_FAILED(fn, storage->Push(blob, merger)) << "Failed to push event";
    header->SetEventId(merger.GetMergedCount() != 0 ? last_id + 2 : last_id + 1);
    ULO_RETURN_IF_FAILED(fn, header->SaveHeader(*container.GetDataStream())) << "Failed to save header";
  }

  if (const ulo::ResultCode rc = ft::v10::CloseCommitted(container, fn); ulo::Failed(rc)) return rc;
  fn.End(0);
  return 0;
}

}  // namespace fde::audit::v10
