/*
 * Reads the oldest event in the audit log and removes it, with each call running its own open,
 * load, act, save and commit cycle on a container over the stored sector stream. GetFrontEvent
 * decodes the front item with a serializer chosen by the header's serializer version.
 * PopFrontEvent drops the front item without decoding it. EventFetcherCreator allocates and
 * initialises the fetcher and hands it out behind IEventFetcher.
 */
#include "audit/v10/event_fetcher.h"

#include <new>

#include "audit/data_helper.h"
#include "audit/ft/close_committed.h"
#include "audit/ft/container.h"
#include "audit/serializer_creator.h"
#include "audit/storage.h"
#include "audit/traced_operation.h"
#include "audit/try_make_shared.h"

namespace fde::audit::v10 {

// Only keeps the stream. The container is opened afresh in every Get and Pop call, so no state
// from one call carries into the next.
ulo::ResultCode EventFetcher::Init(const std::shared_ptr<streams::ISectorStream>& storage) noexcept {
  const TracedOperation op("fde::audit::v10::EventFetcher::Init");
  ULO_FAIL_IF(op, storage == nullptr, ulo::result::kInvalidArgument) << "Invalid storage object";
  storage_ = storage;
  return op.Succeed();
}

ulo::ResultCode EventFetcher::GetFrontEvent(SerializedEvent& out) noexcept {
  const TracedOperation op("fde::audit::v10::EventFetcher::GetFrontEvent");
  // The event is decoded into this heap object rather than straight into `out`, so `out` can be
  // filled as a last step.
  std::unique_ptr<SerializedEvent> event(new (std::nothrow) SerializedEvent());
  ULO_FAIL_IF(op, event == nullptr, ulo::result::kOutOfMemory) << "failed to allocate serialized event";
  ft::v10::WriteableContainer container;
  ULO_RETURN_IF_FAILED(op, container.Open(storage_)) << "Failed to open container";
  {
    // These shared objects live only in this block, so all of them are released before
    // CloseCommitted runs.
    std::shared_ptr<IHeader> header;
    std::shared_ptr<IBuffer> ring;
    ULO_RETURN_IF_FAILED(op, DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring))
        << "Failed to load data for write";
    std::shared_ptr<ISerializer> serializer;
    // If CreateSerializer fails for the header's version, the call ends before the storage is
    // built or the front is read.
    ULO_RETURN_IF_FAILED(op, SerializerCreator::CreateSerializer(header->GetSerializerVersion(), serializer))
        << "Failed to create serializer";
    std::shared_ptr<IStorage> storage;
    ULO_RETURN_IF_FAILED(op, StorageCreator::CreateStorage(header, ring, storage)) << "Failed to create storage";
    ByteVector blob;
    ULO_RETURN_IF_FAILED(op, storage->GetFront(&blob)) << "Failed to get front event";
    ULO_RETURN_IF_FAILED(op, serializer->Deserialize(blob, event->head, event->customPart))
        << "Failed to deserialize event";
    // The storage may have moved the oldest ring item into the header's slot.
    ULO_RETURN_IF_FAILED(op, header->SaveHeader(*container.GetDataStream())) << "Failed to save header";
  }
  // Even this read commits, because the header save above may have changed the stored bytes.
  if (const ulo::ResultCode rc = ft::v10::CloseCommitted(container, op); ulo::Failed(rc)) return rc;
  // Reached only after the commit succeeded, so on any earlier failure `out` keeps its old
  // contents.
  out.head = event->head;
  out.customPart = std::move(event->customPart);
  return op.Succeed();
}

ulo::ResultCode EventFetcher::PopFrontEvent() noexcept {
  const TracedOperation op("fde::audit::v10::EventFetcher::PopFrontEvent");
  ft::v10::WriteableContainer container;
  ULO_RETURN_IF_FAILED(op, container.Open(storage_)) << "Failed to open container";
  {
    std::shared_ptr<IHeader> header;
    std::shared_ptr<IBuffer> ring;
    ULO_RETURN_IF_FAILED(op, DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring))
        << "Failed to load data for write";
    std::shared_ptr<IStorage> storage;
    ULO_RETURN_IF_FAILED(op, StorageCreator::CreateStorage(header, ring, storage)) << "Failed to create storage";
    // No serializer is made here, because the storage drops the front item without decoding it.
    ULO_RETURN_IF_FAILED(op, storage->Pop());
    ULO_RETURN_IF_FAILED(op, header->SaveHeader(*container.GetDataStream())) << "Failed to save header";
  }
  if (const ulo::ResultCode rc = ft::v10::CloseCommitted(container, op); ulo::Failed(rc)) return rc;
  return op.Succeed();
}

}  // namespace fde::audit::v10

namespace fde::audit {

ulo::ResultCode EventFetcherCreator::CreateEventFetcher(const std::shared_ptr<streams::ISectorStream>& storage,
                                                        std::shared_ptr<IEventFetcher>* out) noexcept {
  const TracedOperation op("fde::audit::EventFetcherCreator::CreateEventFetcher");
  auto fetcher = TryMakeShared<v10::EventFetcher>();
  // A failed allocation is reported as kUnspecifiedError, and Init's failure is passed on. `*out`
  // is assigned only once both have succeeded.
  ULO_FAIL_IF(op, fetcher == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  ULO_RETURN_IF_FAILED(op, fetcher->Init(storage)) << "Failed to initialize object";
  *out = std::move(fetcher);
  return op.Succeed();
}

}  // namespace fde::audit
