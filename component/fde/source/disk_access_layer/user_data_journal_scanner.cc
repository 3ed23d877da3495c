/*
 * Rebuilds brick-map state from the user-data journal, either after an interruption or for
 * recovery. Each scan turns journal slots into a list of headers at or after the emwal sequence,
 * with the newest last. Every header but the newest only marks its extent in the brick map. The
 * newest is read in full and matched to its header; if it is UserData, Scan replays its data into
 * the data stream and ScanForRecovery returns the data instead. The base class reaches the
 * version's list builder through Derived: V2 follows the sequence chain from the emwal slot, while
 * V1 and the recovery scans read every slot; the recovery scans skip and flag damaged slots
 * instead of failing.
 */
#include "disk_access_layer/user_data_journal_scanner.h"

#include <algorithm>
#include <string>
#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/trace_name.h"

namespace fde::disk_access_layer {
namespace {

using Text = UserDataRecordHeaderText;

// How a brick state reads in the marking notes.
const char* StateName(std::uint32_t state) noexcept {
  // Any other value names no state and prints as an empty string.
  if (state == 1) return "encrypted";
  if (state == 0) return "not encrypted";
  return "";
}

// The first entry with the greatest sequence changes place with the last entry.
template <class Header>
void MoveNewestToEnd(ulo_px::vector_t<Header>& headers) noexcept {
  // Among equal greatest sequences the earliest is chosen, and only the two swapped entries move:
  // sequences 5, 9, 7 become 5, 7, 9, while 9, 2, 9 stays as it is.
  if (headers.size() < 2) return;
  std::size_t newest = 0;
  for (std::size_t i = 1; i < headers.size(); ++i)
    if (headers[i].sequence > headers[newest].sequence) newest = i;
  std::swap(headers[newest], headers[headers.size() - 1]);
}

}  // namespace

template <class Record, class Derived>
std::string_view UserDataJournalScannerBase<Record, Derived>::TraceName() noexcept {
  // Both template arguments go into the name, so each scanner version has its own static name.
  static const std::string name = std::string("fde::disk_access_layer::UserDataJournalScannerBase<class ") +
                                  std::string(Record::kTraceName) + ",class " + std::string(Derived::kTraceName) + ">";
  return name;
}

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::Initialize(
    std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "Initialize"));
  // The scanner reads through its own journal instance, whose buffer each full-slot read below
  // replaces.
  ULO_RETURN_IF_FAILED(fn, journal_.Initialize(std::move(buffer))) << "failed to initialize journal";
  return 0;
}

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::MakeHeaderBuffer(streams::AlignedBuffer& buffer) noexcept {
  // The buffer holds exactly one encoded header, and any allocation failure becomes
  // kInsufficientResources.
  return buffer.Allocate(0, Header::kSize) < 0 ? ulo::result::kInsufficientResources : 0;
}

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::ReadHeaderAt(std::uint32_t slot,
                                                                          streams::AlignedBuffer& buffer,
                                                                          Header& header) noexcept {
  // On a read failure `header` is left untouched.
  const ulo::ResultCode rc = journal_.ReadHeader(slot, buffer);
  if (rc < 0) return rc;
  header = Header::Decode(buffer.data());
  return 0;
}

// ---- The scan after an interruption -------------------------------------------------------

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::Scan(std::uint64_t emwalSequence, std::uint32_t brickState,
                                                                  const metadata::UnencryptedAreas& areas1,
                                                                  const metadata::UnencryptedAreas& areas2,
                                                                  streams::IByteStream* dataStream, IBrickMap& brickMap,
                                                                  std::uint64_t& lastSequence) noexcept {
  ulo::trace::DetailedOperation op(FDE_DAL_TRACE_NAME(TraceName(), "Scan"));
  op.Begin() << " Perform scan, emwalSequence: " << emwalSequence;
  // An emwal sequence of 0 is refused before any slot is read.
  ULO_FAIL_IF(op, emwalSequence == 0, ulo::result::kInvalidArgument) << "Incorrect emwal sequence";
  HeaderList headers;
  // Static dispatch to the version's list builder; both builders leave the newest header last.
  ULO_RETURN_IF_FAILED(op, static_cast<Derived*>(this)->GetHeaderListImpl(emwalSequence, headers))
      << "Failed to get record header list";
  // With no new records lastSequence reports the emwal sequence itself; otherwise each marked
  // record advances it.
  lastSequence = emwalSequence;
  if (headers.empty()) {
    op.Failed(0, ulo::trace_level::kInfo) << "Given brick map is already actual, no new records in UDWAL";
    return op.Return(0);
  }
  // Only the newest record is read in full and checked; the others are checked by header alone and
  // marked.
  const Header* newest = headers.end() - 1;
  // Strict mode: the first invalid header fails the scan, although extents marked before it stay
  // marked.
  ULO_RETURN_IF_FAILED(op, ProcessRecordList(headers.begin(), newest, brickState, brickMap, lastSequence, false, nullptr))
      << "Failed to process record list";
  ULO_RETURN_IF_FAILED(op, ProcessLastRecord(*newest, brickState, areas1, areas2, dataStream, brickMap, lastSequence))
      << "Failed to process last record: " << Text(*newest);
  return op.Return(0);
}

ulo::ResultCode UserDataJournalScannerV2::GetHeaderListImpl(std::uint64_t emwalSequence, HeaderList& headers) noexcept {
  ulo::trace::DetailedOperation op("fde::disk_access_layer::UserDataJournalScannerV2::GetHeaderListImpl");
  op.Begin() << " emwalSequence: " << emwalSequence;
  streams::AlignedBuffer buffer;
  ULO_FAIL_IF(op, MakeHeaderBuffer(buffer) < 0, ulo::result::kInsufficientResources)
      << "Failed to allocate buffer for record header ";
  const std::uint32_t count = journal_.GetSlotCount();
  // A slot count of 0 would leave the modulo undefined, so the chain walk is refused.
  ULO_FAIL_IF(op, count == 0, ulo::result::kNotInitialized) << "Failed to read header by sequence";
  std::uint64_t expected = emwalSequence;
  UserDataRecordHeaderV2 header;
  // The chain starts at the emwal sequence's own slot; if that slot holds any other sequence, the
  // walk either ends at once with no headers or fails as damage.
  ULO_RETURN_IF_FAILED(op, ReadHeaderAt(static_cast<std::uint32_t>(expected % count), buffer, header))
      << "Failed to read header by sequence";
  // At most N + 1 reads: after N appends the chain is back at its first slot, which holds a
  // record N sequences older.
  for (;;) {
    // Every header reached, including the one that ends the chain, is validated first; an invalid
    // one fails the scan rather than ending it.
    op.Note() << "Found header: " << Text(header);
    ULO_RETURN_IF_FAILED(op, CheckHeaderValidity(params(), header)) << "Header " << Text(header) << " is invalid";
    // An empty slot ends the chain.
    if (IsNoDataHeader(header)) {
      op.Note() << "Finishing UDWAL scanning, found empty record";
      return op.Return(0);
    }
    // The slot holds the sequence the chain expects, so it is kept and the next slot is read
    // before looping; the list stays in ascending order.
    if (header.sequence == expected) {
      ULO_RETURN_IF_FAILED(op, headers.append(header)) << "Failed to store record, headerList size: " << headers.size();
      ++expected;
      ULO_RETURN_IF_FAILED(op, ReadHeaderAt(static_cast<std::uint32_t>(expected % count), buffer, header))
          << "Failed to read header by sequence";
      continue;
    }
    // A sequence above the one this slot should hold is reported as damage.
    if (header.sequence > expected)
      return op.Fail(ulo::result::kUnexpected)
             << "Journal damage detected: sequence " << header.sequence << " is greater than " << expected;
    // A smaller sequence in the same slot is a record from an earlier lap and ends the chain: with
    // 4 slots and 9 expected in slot 1, sequence 5 ends the scan, while 6 counts as damage.
    if (expected % count == header.sequence % count) {
      op.Note() << "Finishing UDWAL scanning, found old record";
      return op.Return(0);
    }
    return op.Fail(ulo::result::kUnexpected)
           << "Journal damage detected: sequence " << header.sequence << " is not in sync with " << expected;
  }
}

ulo::ResultCode UserDataJournalScannerV1::GetHeaderListImpl(std::uint64_t emwalSequence, HeaderList& headers) noexcept {
  ulo::trace::DetailedOperation op("fde::disk_access_layer::UserDataJournalScannerV1::GetHeaderListImpl");
  op.Begin() << " emwalSequence: " << emwalSequence;
  streams::AlignedBuffer buffer;
  ULO_FAIL_IF(op, MakeHeaderBuffer(buffer) < 0, ulo::result::kInsufficientResources)
      << "Failed to allocate buffer for record header";
  const std::uint32_t count = journal_.GetSlotCount();
  // Every slot is read; a slot count of 0 gives an empty list, and any unreadable or invalid
  // header fails the whole scan.
  for (std::uint32_t slot = 0; slot < count; ++slot) {
    UserDataRecordHeaderV1 header;
    ULO_RETURN_IF_FAILED(op, ReadHeaderAt(slot, buffer, header)) << "Failed to read header at index " << slot;
    op.Note() << "Found header: " << Text(header);
    ULO_RETURN_IF_FAILED(op, CheckHeaderValidity(params(), header))
        << "Header " << Text(header) << " at index " << slot << " is invalid";
    // Headers are collected in slot order, so after a wrap-around the list is unsorted; only the
    // newest is moved into place below.
    if (header.sequence >= emwalSequence) {
      ULO_RETURN_IF_FAILED(op, headers.append(header)) << "Failed to store record, headerList size: " << headers.size();
    }
  }
  MoveNewestToEnd(headers);
  return op.Return(0);
}

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::ProcessRecordList(const Header* first, const Header* last,
                                                                               std::uint32_t brickState,
                                                                               IBrickMap& brickMap,
                                                                               std::uint64_t& lastSequence,
                                                                               bool tolerant, bool* damaged) noexcept {
  ulo::trace::Operation op(FDE_DAL_TRACE_NAME(TraceName(), "ProcessRecordList"));
  // The range [first, last) is half-open, so the caller's newest entry is not processed here.
  for (const Header* header = first; header != last; ++header) {
    if (const ulo::ResultCode rc = CheckHeaderValidity(params(), *header); rc < 0) {
      op.ResultNote(rc) << "Record header: " << Text(*header) << " is not valid";
      if (!tolerant) return op.Return(rc);
      // Tolerant mode skips the header and flags damage only when a flag is given.
      if (damaged != nullptr) *damaged = true;
      continue;
    }
    op.Note() << "Marking " << Text(*header) << " as " << StateName(brickState);
    brickMap.SetExtentState(header->dataLocation, brickState);
    // lastSequence follows list order, so for an unsorted list it ends at the last valid entry
    // processed, not necessarily at the greatest sequence.
    lastSequence = header->sequence;
  }
  return op.Return(0);
}

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::ProcessLastRecord(
    const Header& header, std::uint32_t brickState, const metadata::UnencryptedAreas& areas1,
    const metadata::UnencryptedAreas& areas2, streams::IByteStream* dataStream, IBrickMap& brickMap,
    std::uint64_t& lastSequence) noexcept {
  ulo::trace::DetailedOperation op(FDE_DAL_TRACE_NAME(TraceName(), "ProcessLastRecord"));
  op.Begin() << " Processing last record: " << Text(header);
  // The whole slot, data and header, goes into the journal's buffer, replacing what it held.
  ULO_RETURN_IF_FAILED(op, journal_.ReadBySequence(header.sequence)) << "Failed to read latest stored record";
  const Header read = journal_.GetHeader();
  // A record torn by the interruption was never acknowledged: leave it out.
  if (Record::CheckRecordValidity(*journal_.buffer(), params()) < 0) {
    // The brick map and lastSequence are left as the earlier records set them.
    op.Note() << "Last record in UDWAL is invalid, nothing to do: " << Text(read);
    return op.Return(0);
  }
  // A valid record that differs from the scanned header fails the scan with kUnexpected.
  ULO_FAIL_IF(op, read != header, ulo::result::kUnexpected) << "Invalid record header: " << Text(read);
  switch (const std::uint32_t type = Record::RecordTypeOf(read)) {
    case kUserDataRecord:
      ULO_RETURN_IF_FAILED(op, ProcessLastUserDataRecord(areas1, areas2, dataStream))
          << "Failed to process last UserData record";
      break;
    case kSyncDataRecord:
      // A SyncData record has no data to replay; only its extent is marked below.
      break;
    default:
      return op.Fail(ulo::result::kUnexpected) << "Unknown record type: " << type;
  }
  // Marking comes after replay, so a failed data write leaves the newest extent unmarked.
  brickMap.SetExtentState(header.dataLocation, brickState);
  lastSequence = header.sequence;
  return op.Return(0);
}

// Every piece lies within the record's location, which a valid header keeps within one brick.
template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::ProcessLastUserDataRecord(
    const metadata::UnencryptedAreas& areas1, const metadata::UnencryptedAreas& areas2,
    streams::IByteStream* dataStream) noexcept {
  ulo::trace::Operation op(FDE_DAL_TRACE_NAME(TraceName(), "ProcessLastUserDataRecord"));
  // Replay needs the data stream, so a null stream fails only when the newest record is UserData.
  ULO_FAIL_IF(op, dataStream == nullptr, ulo::result::kInvalidArgument) << "data stream is not given";
  // The location comes from the record just read, which ProcessLastRecord has already matched to
  // the scanned header.
  const Extent location = journal_.GetHeader().dataLocation;
  const std::uint8_t* data = journal_.buffer()->data();
  metadata::UnencryptedAreasExtentSplitter splitter(location, areas1, areas2);
  while (splitter.Next()) {
    const Extent piece = splitter.chunk;
    // Each piece is copied from the same offset within the buffer as within the location: with a
    // location at offset 4096, a piece at 6144 of length 512 comes from buffer bytes 2048 to 2559.
    ULO_RETURN_IF_FAILED(op, dataStream->Write(piece.offset, static_cast<std::uint32_t>(piece.length),
                                               data + (piece.offset - location.offset)))
        << "Failed to write chunk " << piece.offset << " bytes" << ":" << piece.length;
  }
  return op.Return(0);
}

// ---- Recovery scans ----------------------------------------------------------------------

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::ScanForRecovery(std::uint64_t emwalSequence,
                                                                             const CancelFlag& cancel,
                                                                             std::uint32_t brickState,
                                                                             IBrickMap& brickMap,
                                                                             UserDataRecoveryResult& result,
                                                                             bool& damaged) noexcept {
  ulo::trace::DetailedOperation op(FDE_DAL_TRACE_NAME(TraceName(), "ScanForRecovery"));
  op.Begin() << " Perform recovery scan, emwalSequence: " << emwalSequence;
  // The outputs are reset first, so an early return, including the refusal of sequence 0, leaves
  // no stale result or flag.
  result = UserDataRecoveryResult{};
  damaged = false;
  ULO_FAIL_IF(op, emwalSequence == 0, ulo::result::kInvalidArgument) << "Incorrect emwal sequence";
  HeaderList headers;
  bool flag = false;
  ULO_RETURN_IF_FAILED(op, GetHeaderListForRecovery(emwalSequence, cancel, headers, flag))
      << "Failed to get record header list";
  if (headers.empty()) {
    // With no usable headers, damage found while reading slots is still reported.
    damaged = flag;
    op.Failed(0, ulo::trace_level::kInfo) << "Given brick map is already actual, no new records in UDWAL";
    return op.Return(0);
  }
  // The recovery list is in slot order, so the newest is moved to the end here.
  MoveNewestToEnd(headers);
  const Header* newest = headers.end() - 1;
  std::uint64_t unused = 0;
  // Tolerant processing flags invalid headers as damage instead of failing; recovery does not
  // report lastSequence.
  ULO_RETURN_IF_FAILED(op, ProcessRecordList(headers.begin(), newest, brickState, brickMap, unused, true, &flag))
      << "Failed to process record list for recovery";
  UserDataRecoveryResult found;
  // The same flag is passed on, so damage found at any stage adds up.
  ULO_RETURN_IF_FAILED(op, ProcessLastRecordForRecovery(*newest, brickState, brickMap, found, flag))
      << "Failed ot process last record for recovery";
  // Data found beside a damaged slot may not be the newest: it is withheld.
  if (!flag) result = std::move(found);
  damaged = flag;
  return op.Return(0);
}

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::GetHeaderListForRecovery(std::uint64_t emwalSequence,
                                                                                      const CancelFlag& cancel,
                                                                                      HeaderList& headers,
                                                                                      bool& damaged) noexcept {
  ulo::trace::DetailedOperation op(FDE_DAL_TRACE_NAME(TraceName(), "GetHeaderListForRecovery"));
  op.Begin() << " emwalSequence: " << emwalSequence;
  streams::AlignedBuffer buffer;
  ULO_FAIL_IF(op, MakeHeaderBuffer(buffer) < 0, ulo::result::kInsufficientResources)
      << "Failed to allocate buffer for record header";
  const std::uint32_t count = journal_.GetSlotCount();
  for (std::uint32_t slot = 0; slot < count; ++slot) {
    // Cancellation is checked before each slot and fails the whole scan with kOperationCancelled.
    ULO_FAIL_IF(op, cancel.load() != 0, ulo::result::kOperationCancelled) << "Scan is cancelled";
    Header header;
    if (const ulo::ResultCode rc = ReadHeaderAt(slot, buffer, header); rc < 0) {
      op.ResultNote(rc) << "Failed to read header at index " << slot;
      // Unreadable and invalid slots are skipped and flagged rather than failing, so one bad slot
      // does not hide the others.
      damaged = true;
      continue;
    }
    op.Note() << "Found header: " << Text(header);
    if (const ulo::ResultCode rc = CheckHeaderValidity(params(), header); rc < 0) {
      op.ResultNote(rc) << "Header " << Text(header) << " at index " << slot << " is invalid";
      damaged = true;
      continue;
    }
    if (header.sequence >= emwalSequence) {
      ULO_RETURN_IF_FAILED(op, headers.append(header)) << "Failed to store record, headerList size: " << headers.size();
    }
  }
  return op.Return(0);
}

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::ProcessLastRecordForRecovery(const Header& header,
                                                                                          std::uint32_t brickState,
                                                                                          IBrickMap& brickMap,
                                                                                          UserDataRecoveryResult& result,
                                                                                          bool& damaged) noexcept {
  ulo::trace::DetailedOperation op(FDE_DAL_TRACE_NAME(TraceName(), "ProcessLastRecordForRecovery"));
  op.Begin() << " Processing last record: " << Text(header);
  result = UserDataRecoveryResult{};
  if (const ulo::ResultCode rc = journal_.ReadBySequence(header.sequence); rc < 0) {
    op.ResultNote(rc) << "Failed to read latest stored record";
    // A read failure flags damage but still returns success, with nothing marked and no data.
    damaged = true;
    return op.Return(0);
  }
  const Header read = journal_.GetHeader();
  // An invalid newest record is left out without counting as damage, and nothing is marked.
  if (Record::CheckRecordValidity(*journal_.buffer(), params()) < 0) {
    op.Note() << "Last record in UDWAL is invalid, nothing to do: " << Text(read);
    return op.Return(0);
  }
  // A mismatch counts as damage instead of failing the scan, and nothing is marked.
  if (read != header) {
    op.Note(ulo::trace_level::kError) << "Invalid record header: " << Text(read) << ", expected: " << Text(header);
    damaged = true;
    return op.Return(0);
  }
  switch (const std::uint32_t type = Record::RecordTypeOf(read)) {
    case kUserDataRecord: {
      const streams::IAlignedBuffer& buffer = *journal_.buffer();
      // At most the buffer's size is copied from its start: a location of length 8192 with a
      // 4096-byte buffer yields 4096 bytes.
      const std::uint32_t count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(read.dataLocation.length, buffer.size()));
      ulo_px::vector_t<std::uint8_t> bytes;
      ULO_RETURN_IF_FAILED(op, bytes.append(buffer.data(), buffer.data() + count))
          << "Failed to copy " << count << " bytes";
      // dataOffset is the location's offset, so result.data[i] belongs at dataOffset + i.
      result.dataOffset = read.dataLocation.offset;
      result.data = std::move(bytes);
      break;
    }
    case kSyncDataRecord:
      break;
    default:
      // An unknown record type still fails the recovery scan outright.
      return op.Fail(ulo::result::kUnexpected) << "Unknown record type: " << type;
  }
  // The extent is marked even when ScanForRecovery later withholds the data because of damage.
  brickMap.SetExtentState(header.dataLocation, brickState);
  return op.Return(0);
}

template <class Record, class Derived>
ulo::ResultCode UserDataJournalScannerBase<Record, Derived>::ScanForRecoveryDeprecated(
    std::uint64_t emwalSequence, const CancelFlag& cancel, ulo_px::vector_t<std::uint64_t>& sequences,
    std::uint32_t& badSlots) noexcept {
  ulo::trace::DetailedOperation op(FDE_DAL_TRACE_NAME(TraceName(), "ScanForRecoveryDeprecated"));
  op.Begin() << " Perform scan for recovery (deprecated), emwalSequence: " << emwalSequence;
  streams::AlignedBuffer buffer;
  ULO_FAIL_IF(op, MakeHeaderBuffer(buffer) < 0, ulo::result::kInsufficientResources)
      << "Failed to allocate buffer for record header ";
  const std::uint32_t count = journal_.GetSlotCount();
  for (std::uint32_t slot = 0; slot < count; ++slot) {
    // Unlike ScanForRecovery, cancellation here returns success with the sequences gathered so
    // far; an emwal sequence of 0 is not refused either.
    if (cancel.load() != 0) {
      op.Failed(0, ulo::trace_level::kInfo) << "Scan was interrupted";
      return op.Return(0);
    }
    Header header;
    if (const ulo::ResultCode rc = ReadHeaderAt(slot, buffer, header); rc < 0) {
      op.ResultNote(rc) << "Failed to read header at index " << slot;
      // badSlots is only incremented, never reset, so it adds to the caller's starting value.
      ++badSlots;
      continue;
    }
    op.Note() << "Found header " << Text(header);
    if (const ulo::ResultCode rc = CheckHeaderValidity(params(), header); rc < 0) {
      op.ResultNote(rc) << "Header " << Text(header) << " at index " << slot << " is invalid";
      ++badSlots;
      continue;
    }
    // Sequences are appended in slot order, and no brick map is touched.
    if (header.sequence >= emwalSequence) {
      ULO_RETURN_IF_FAILED(op, sequences.append(header.sequence))
          << "Failed to store sequence, sequenceList size: " << sequences.size();
    }
  }
  return op.Return(0);
}

// Explicit instantiations pairing each record version with its own scanner.
template class UserDataJournalScannerBase<UserDataRecordV2, UserDataJournalScannerV2>;
template class UserDataJournalScannerBase<UserDataRecordV1, UserDataJournalScannerV1>;

}  // namespace fde::disk_access_layer
