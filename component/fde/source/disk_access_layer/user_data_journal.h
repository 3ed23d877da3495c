#pragma once
// The user-data journal: a ring of record-sized slots in the disk's user-data journal area.
// The record of sequence s always lives in slot s mod N, so where a record goes follows
// from its sequence alone and a scanner can tell an earlier lap from damage. The journal is
// itself the record whose buffer it moves between the stream and memory.

#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/structured_storage.h"
#include "disk_access_layer/user_data_record.h"
#include "metadata/disk_access_layer_stream_set.h"

namespace fde::disk_access_layer {

template <class Record>
class UserDataJournal : public Record {
 public:
  using Header = typename Record::HeaderType;

  // Copies both; the storage learns the stream's size now.
  UserDataJournal(const BrickMapParams& params, const metadata::DiskAccessLayerStreamSet& streams) noexcept
      : Record(params), streams_(streams), storage_(streams_.userDataJournal.get()) {}

  ulo::ResultCode Initialize(std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept;
  // The record in the buffer into the slot of its sequence, after checking it as a whole.
  ulo::ResultCode Write() noexcept;
  // The whole slot of `sequence` into the buffer, unverified.
  ulo::ResultCode ReadBySequence(std::uint64_t sequence) noexcept;
  // The header of one slot into a buffer of the header's size; no trace of its own.
  ulo::ResultCode ReadHeader(std::uint32_t slot, streams::IAlignedBuffer& header) noexcept;
  // The NoData record into every slot, in slot order.
  ulo::ResultCode CleanupJournal() noexcept;
  std::uint32_t GetSlotCount() const noexcept;

  static std::string_view TraceName() noexcept;

 protected:
  ulo::ResultCode SlotOf(std::uint64_t sequence, std::uint32_t* slot) const noexcept;

  metadata::DiskAccessLayerStreamSet streams_;
  StructuredStorage storage_;
};

// The journal as the journals writer stores through it.
template <class Record>
class UserDataJournalWriterBase : public UserDataJournal<Record> {
 public:
  using UserDataJournal<Record>::UserDataJournal;

  ulo::ResultCode Initialize(std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept;
  // The caller has placed the data for `location` at the start of the buffer.
  ulo::ResultCode StoreUserData(std::uint64_t sequence, const Extent& location) noexcept;
  // V2 writes a SyncData record and sets `stored`; V1 carries none and clears it.
  ulo::ResultCode StoreSyncData(std::uint64_t sequence, const Extent& location, bool& stored) noexcept;

  static std::string_view TraceName() noexcept;

 private:
  ulo::ResultCode PrepareHeader(const ulo::trace::Function& fn, std::uint64_t sequence, const Extent& location) noexcept;
};

extern template class UserDataJournal<UserDataRecordV2>;
extern template class UserDataJournal<UserDataRecordV1>;
extern template class UserDataJournalWriterBase<UserDataRecordV2>;
extern template class UserDataJournalWriterBase<UserDataRecordV1>;

}  // namespace fde::disk_access_layer
