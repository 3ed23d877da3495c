/*
 * Implements the user-data journal and its writer for the two record versions. The journal's
 * record buffer is moved to and from a ring of slots through StructuredStorage, and SlotOf derives
 * a record's slot from its sequence. Initialize must run first: it sets up the record buffer, then
 * the storage's slot geometry, and until then every slot lookup refuses with kNotInitialized. The
 * writer fills the header (sequence, location, type, checksums) in the shared buffer and hands it
 * to Write, which checks the whole record before storing it.
 */
#include "disk_access_layer/user_data_journal.h"

#include <string>

#include "disk_access_layer/trace_name.h"

namespace fde::disk_access_layer {

template <class Record>
std::string_view UserDataJournal<Record>::TraceName() noexcept {
  // Built on the first call and kept static, so the returned view stays valid for the process's
  // lifetime; each instantiation gets its own name from Record::kTraceName.
  static const std::string name =
      std::string("fde::disk_access_layer::UserDataJournal<class ") + std::string(Record::kTraceName) + ">";
  return name;
}

template <class Record>
std::uint32_t UserDataJournal<Record>::GetSlotCount() const noexcept {
  const std::uint64_t count = storage_.GetSlotCount();
  // A count above 32 bits is clamped to 0xFFFFFFFF rather than truncated, so a very large stream
  // still reports a nonzero count and slots past that limit are never addressed.
  return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
}

// Slot counts are 0 only before Initialize; refusing then keeps the modulo defined.
template <class Record>
ulo::ResultCode UserDataJournal<Record>::SlotOf(std::uint64_t sequence, std::uint32_t* slot) const noexcept {
  const std::uint32_t count = GetSlotCount();
  // With 4 slots, sequence 10 goes to slot 2, and so does sequence 14 one lap later.
  if (count == 0 || !this->IsInitialized()) return ulo::result::kNotInitialized;
  *slot = static_cast<std::uint32_t>(sequence % count);
  return 0;
}

template <class Record>
ulo::ResultCode UserDataJournal<Record>::Initialize(std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "Initialize"));
  // The record is set up before the storage, and the storage is sized from this record version's
  // size for these params and the sector size; the first failure stops the sequence.
  ULO_RETURN_IF_FAILED(fn, Record::Initialize(std::move(buffer))) << "failed to initialize user data record";
  ULO_RETURN_IF_FAILED(fn, storage_.Initialize(Record::RecordSize(this->params_), this->params_.sectorSize))
      << "failed to initialize storage";
  return 0;
}

template <class Record>
ulo::ResultCode UserDataJournal<Record>::Write() noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "Write"));
  // The slot comes from the sequence already in the buffer's header, so the header must be
  // complete before the call; CheckRecordValidity refuses a record that is not valid as a whole.
  ULO_FAIL_IF(fn, !this->IsInitialized(), ulo::result::kNotInitialized) << "record is invalid";
  ULO_RETURN_IF_FAILED(fn, Record::CheckRecordValidity(*this->buffer_, this->params_)) << "record is invalid";
  std::uint32_t slot = 0;
  ULO_RETURN_IF_FAILED(fn, SlotOf(this->GetHeader().sequence, &slot)) << "failed to write record";
  ULO_RETURN_IF_FAILED(fn, storage_.WriteSlot(slot, *this->buffer_)) << "failed to write record";
  return 0;
}

template <class Record>
ulo::ResultCode UserDataJournal<Record>::ReadBySequence(std::uint64_t sequence) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "ReadBySequence"));
  std::uint32_t slot = 0;
  ULO_RETURN_IF_FAILED(fn, SlotOf(sequence, &slot)) << "failed to read record";
  // Reads the slot from offset 0 into the journal's buffer; nothing here checks that the slot
  // holds `sequence`, which the scanners compare afterwards.
  ULO_RETURN_IF_FAILED(fn, storage_.ReadSlot(slot, 0, *this->buffer_)) << "failed to read record";
  return 0;
}

// The header lies right after the brick-sized data area.
template <class Record>
ulo::ResultCode UserDataJournal<Record>::ReadHeader(std::uint32_t slot, streams::IAlignedBuffer& header) noexcept {
  if (GetSlotCount() == 0) return ulo::result::kNotInitialized;
  // Callers keep `slot` below GetSlotCount(); with brickSize 4096 the header is read from byte
  // 4096 of the slot.
  return storage_.ReadSlot(slot, this->params_.brickSize, header);
}

template <class Record>
ulo::ResultCode UserDataJournal<Record>::CleanupJournal() noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "CleanupJournal"));
  ULO_FAIL_IF(fn, !this->IsInitialized(), ulo::result::kNotInitialized) << "user-data journal is not initialized";
  // MakeNoDataRecord overwrites the shared buffer, so any record held there is lost; that same
  // buffer then goes to every slot, and a failing write stops the loop, leaving later slots as
  // they were.
  this->MakeNoDataRecord();
  const std::uint32_t count = GetSlotCount();
  for (std::uint32_t slot = 0; slot < count; ++slot)
    ULO_RETURN_IF_FAILED(fn, storage_.WriteSlot(slot, *this->buffer_)) << "failed to write NoData record at position "
                                                                      << slot;
  return 0;
}

// ---- Writer ------------------------------------------------------------------------------

template <class Record>
std::string_view UserDataJournalWriterBase<Record>::TraceName() noexcept {
  static const std::string name =
      std::string("fde::disk_access_layer::UserDataJournalWriterBase<class ") + std::string(Record::kTraceName) + ">";
  return name;
}

template <class Record>
ulo::ResultCode UserDataJournalWriterBase<Record>::Initialize(std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "Initialize"));
  // Adds only the writer's own trace scope around the journal's Initialize.
  ULO_RETURN_IF_FAILED(fn, UserDataJournal<Record>::Initialize(std::move(buffer))) << "failed to initialize journal";
  return 0;
}

// The sequence goes into the header first; a refused location leaves it there.
template <class Record>
ulo::ResultCode UserDataJournalWriterBase<Record>::PrepareHeader(const ulo::trace::Function& fn, std::uint64_t sequence,
                                                                 const Extent& location) noexcept {
  // Sequence 0 is never stored; the scanners likewise refuse an emwal sequence of 0.
  ULO_FAIL_IF(fn, sequence == 0, ulo::result::kInvalidArgument) << "cannot store record with invalid sequence value";
  ULO_FAIL_IF(fn, !this->IsInitialized(), ulo::result::kNotInitialized) << "failed to set data location";
  auto header = this->GetHeader();
  header.sequence = sequence;
  this->PutHeader(header);
  ULO_RETURN_IF_FAILED(fn, this->SetDataLocation(location)) << "failed to set data location";
  return 0;
}

template <class Record>
ulo::ResultCode UserDataJournalWriterBase<Record>::StoreUserData(std::uint64_t sequence, const Extent& location) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "StoreUserData"));
  if (const ulo::ResultCode rc = PrepareHeader(fn, sequence, location); rc < 0) return rc;
  auto header = this->GetHeader();
  // V2 records get a type and have their checksums recomputed by UpdateChecksums; V1 records get
  // only the ChunkedCrc32 of the first brickSize bytes of the buffer, the data area, as their data
  // checksum.
  if constexpr (Record::kHasSyncData) {
    header.recordType = kUserDataRecord;
    this->PutHeader(header);
    this->UpdateChecksums();
  } else {
    header.dataChecksum = ChunkedCrc32(this->buffer_->data(), this->params_.brickSize);
    this->PutHeader(header);
  }
  // Write checks the finished record again and places it by the sequence PrepareHeader stored.
  ULO_RETURN_IF_FAILED(fn, this->Write()) << "failed to write record";
  return 0;
}

template <class Record>
ulo::ResultCode UserDataJournalWriterBase<Record>::StoreSyncData(std::uint64_t sequence, const Extent& location,
                                                                 bool& stored) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "StoreSyncData"));
  if (const ulo::ResultCode rc = PrepareHeader(fn, sequence, location); rc < 0) return rc;
  // Both paths have already had their header updated by PrepareHeader; on V1 nothing is written,
  // so that sequence and location stay in memory only.
  if constexpr (Record::kHasSyncData) {
    auto header = this->GetHeader();
    header.recordType = kSyncDataRecord;
    this->PutHeader(header);
    stored = true;
    this->UpdateChecksums();
    ULO_RETURN_IF_FAILED(fn, this->Write()) << "failed to write record";
  } else {
    stored = false;
    fn.Note() << "SyncData write was skipped for sequence: " << sequence << ", extent: " << ExtentText(location);
  }
  return 0;
}

// Explicit instantiations matching the header's extern declarations, so these templates are
// compiled only here.
template class UserDataJournal<UserDataRecordV2>;
template class UserDataJournal<UserDataRecordV1>;
template class UserDataJournalWriterBase<UserDataRecordV2>;
template class UserDataJournalWriterBase<UserDataRecordV1>;

}  // namespace fde::disk_access_layer
