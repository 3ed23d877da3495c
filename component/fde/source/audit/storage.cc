#include "audit/storage.h"

#include "audit/traced_operation.h"
#include "audit/try_make_shared.h"

namespace fde::audit {

ulo::ResultCode Storage::Init(std::shared_ptr<v10::IHeader> header, std::shared_ptr<IBuffer> buffer) noexcept {
  const TracedOperation op("fde::audit::Storage::Init");
  header_ = std::move(header);
  buffer_ = std::move(buffer);
  return op.Succeed();
}

void Storage::RecordBufferState() noexcept {
  BufferState state;
  buffer_->GetState(&state);
  header_->SetBufferState(state);
}

ulo::ResultCode Storage::GetFront(ByteVector* event) noexcept {
  const TracedOperation op("fde::audit::Storage::GetFront");
  ByteVector front;
  if (header_->HasEvent()) {
    ULO_RETURN_IF_FAILED(op, header_->GetEvent(&front)) << "Failed to get event from header";
  } else if (buffer_->HasItems()) {
    ULO_RETURN_IF_FAILED(op, buffer_->PopItem(&front)) << "Failed to pop item";
    ULO_RETURN_IF_FAILED(op, header_->SetEvent(front)) << "Failed to set event to header";
    RecordBufferState();
  } else {
    return op.Fail(ulo::result::kInvalidState) << "Storage is empty";
  }
  *event = std::move(front);
  return op.Succeed();
}

ulo::ResultCode Storage::Pop() noexcept {
  const TracedOperation op("fde::audit::Storage::Pop");
  if (buffer_->HasItems()) {
    ByteVector next;
    ULO_RETURN_IF_FAILED(op, buffer_->PopItem(&next)) << "Failed to pop item";
    ULO_RETURN_IF_FAILED(op, header_->SetEvent(next)) << "Failed to set event to header";
  } else {
    ULO_RETURN_IF_FAILED(op, header_->RemoveEvent()) << "Failed to remove event from header";
  }
  RecordBufferState();
  return op.Succeed();
}

ulo::ResultCode Storage::Push(const ByteVector& event, IMerger& merger) noexcept {
  const TracedOperation op("fde::audit::Storage::Push");
  // The ring refuses an item above a slot's payload whatever it evicts first: refused
  // here, before evicting, it fails with the ring's code instead of a merge of nothing,
  // and without wasting the eviction.
  ULO_FAIL_IF(op, event.size() > v10::kLargestItem, ulo::result::kInvalidArgument) << "Failed to push item";
  std::uint32_t free_space = 0;
  ULO_RETURN_IF_FAILED(op, buffer_->GetFreeSpace(&free_space)) << "Failed to get free space from buffer";
  std::uint32_t merged = 0;
  std::uint32_t dropped = 0;
  ByteVector merge_result;
  if (!event.empty() && event.size() > free_space) {
    // Evict in one batch, down to a fifth of the capacity free.
    for (;;) {
      std::uint32_t capacity = 0;
      ULO_RETURN_IF_FAILED(op, buffer_->GetCapacity(&capacity)) << "Failed to get free space from buffer";
      ULO_RETURN_IF_FAILED(op, buffer_->GetFreeSpace(&free_space)) << "Failed to get free space from buffer";
      if (free_space >= capacity / 5) {
        // Evicted events that could not be read are gone without a record; when none could
        // be merged there is nothing to record.
        if (merged != 0 || dropped == 0) {
          ULO_RETURN_IF_FAILED(op, merger.GetMergeResult(&merge_result)) << "Failed to get merge result";
        }
        break;
      }
      ULO_FAIL_IF(op, !buffer_->HasItems(), ulo::result::kInvalidState) << "Storage is empty";
      ByteVector oldest;
      if (const ulo::ResultCode rc = buffer_->PopItem(&oldest); rc == ulo::result::kUnexpected) {
        // A damaged length word would stop the ring at this slot for every later write.
        op.ResultNote(rc) << "Unreadable audit event slot evicted without merging";
        ULO_RETURN_IF_FAILED(op, buffer_->DropItem()) << "Failed to pop item from buffer";
        ++dropped;
        continue;
      } else if (ulo::Failed(rc)) {
        return op.Fail(rc) << "Failed to pop item from buffer";
      }
      if (const ulo::ResultCode rc = merger.Merge(oldest); rc == ulo::result::kOutOfMemory) {
        return op.Fail(rc) << "Failed to merge items";
      } else if (ulo::Failed(rc)) {
        // An event that does not decode cannot be merged, and refusing it would make every
        // later write into the full ring fail the same way: it goes without a record.
        op.ResultNote(rc) << "Undecodable audit event evicted without merging";
        ++dropped;
        continue;
      }
      ++merged;
    }
  }
  ULO_RETURN_IF_FAILED(op, buffer_->PushItem(event)) << "Failed to push item";
  if (!merge_result.empty()) {
    op.Note() << "Merged audit events=" << merged;
    ULO_RETURN_IF_FAILED(op, buffer_->PushItem(merge_result)) << "Failed to push merge result";
  }
  RecordBufferState();
  return op.Succeed();
}

ulo::ResultCode StorageCreator::CreateStorage(const std::shared_ptr<v10::IHeader>& header,
                                              const std::shared_ptr<IBuffer>& buffer,
                                              std::shared_ptr<IStorage>& out) noexcept {
  const TracedOperation op("fde::audit::StorageCreator::CreateStorage");
  auto storage = TryMakeShared<Storage>();
  ULO_FAIL_IF(op, storage == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  ULO_RETURN_IF_FAILED(op, storage->Init(header, buffer)) << "Failed to initialize object";
  out = std::move(storage);
  return op.Succeed();
}

}  // namespace fde::audit
