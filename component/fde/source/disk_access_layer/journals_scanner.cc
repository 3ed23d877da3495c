/*
 * Implements the scanner's two stages. Initialize prepares the brick-map journal reader and a
 * user-data scanner with a fresh record buffer. ScanPrivate then reads the newest brick-map
 * snapshot, replays user-data records onto it, stores the result as a snapshot when needed and
 * builds a writer positioned after the journals. Both Scan overloads funnel into ScanPrivate,
 * where a null writer pointer means read-only. The explicit instantiations at the end provide the
 * V1 and V2 code that the header's extern template declarations refer to.
 */
#include "disk_access_layer/journals_scanner.h"

#include <new>
#include <string>
#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/trace_name.h"

namespace fde::disk_access_layer {

template <class BrickMapJournal, class UserDataScanner, class Writer>
std::string_view JournalsScanner<BrickMapJournal, UserDataScanner, Writer>::TraceName() noexcept {
  // Built once in a function-local static. substr drops the namespace prefix from the journal's
  // name; sizeof counts the literal's terminating null, hence the - 1.
  static const std::string name = std::string("fde::disk_access_layer::JournalsScanner<class ") +
                                  std::string(BrickMapJournal::TraceName()).substr(sizeof("fde::disk_access_layer::") - 1) +
                                  ",class " + std::string(UserDataScanner::kTraceName) + ">";
  return name;
}

template <class BrickMapJournal, class UserDataScanner, class Writer>
ulo::ResultCode JournalsScanner<BrickMapJournal, UserDataScanner, Writer>::Initialize() noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(TraceName(), "Initialize"));
  // The journal reader starts from default positions; the user-data scanner needs a buffer of its
  // own record type before it can initialise.
  ULO_RETURN_IF_FAILED(fn, brickMapJournal_.Initialize(userDataScanner_.params(), BrickMapJournalPositions{}))
      << "failed to initialize emwal scanner";
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  ULO_RETURN_IF_FAILED(fn, UserDataScanner::RecordType::CreateAlignedBuffer(userDataScanner_.params(), buffer))
      << "failed to create user data journal buffer";
  ULO_RETURN_IF_FAILED(fn, userDataScanner_.Initialize(std::move(buffer))) << "failed to initialize udwal scanner";
  return 0;
}

template <class BrickMapJournal, class UserDataScanner, class Writer>
ulo::ResultCode JournalsScanner<BrickMapJournal, UserDataScanner, Writer>::ScanPrivate(
    std::uint32_t brickState, const metadata::UnencryptedAreas& areas1, const metadata::UnencryptedAreas& areas2,
    streams::IByteStream* dataStream, std::shared_ptr<IBrickMap>& map, std::shared_ptr<IJournalsWriter>* writer) noexcept {
  ulo::trace::Operation op(FDE_DAL_TRACE_NAME(TraceName(), "ScanPrivate"));
  std::shared_ptr<IBrickMap> replayed;
  std::uint64_t snapshotSequence = 0;
  BrickMapJournalPositions positions;
  // Reading starts at sequence 0 and yields the newest snapshot as a map, its sequence, and the
  // journal positions later handed to the writer.
  ULO_RETURN_IF_FAILED(op, brickMapJournal_.ScanJournalsImpl(0, replayed, snapshotSequence, positions))
      << "Failed to scan emwal";
  op.Note() << "EMWAL scan completed, sequence is: " << snapshotSequence;
  std::uint64_t lastSequence = 0;
  // Replays onto *replayed in place and leaves lastSequence at the newest user-data sequence
  // found.
  ULO_RETURN_IF_FAILED(op, userDataScanner_.Scan(snapshotSequence, brickState, areas1, areas2, dataStream, *replayed,
                                                 lastSequence))
      << "Failed to scan udwal";
  op.Note() << "UDWAL scan completed, sequence is: " << lastSequence;
  if (writer == nullptr) {
    op.Note() << "Do not store latest brick map";
    map = std::move(replayed);
    return op.Return(0);
  }
  op.Note() << "Will try to store latest brick map if needed";
  if (lastSequence > snapshotSequence) {
    op.Note() << "UDWAL sequence " << lastSequence << " is greater than EMWAL sequence " << snapshotSequence
              << ", will store latest brick map snapshot into EMWAL";
    // The map's own record is the snapshot; the aliasing pointer keeps the map alive.
    std::shared_ptr<streams::IAlignedBuffer> record(replayed, replayed->GetDataBuffer());
    // No locking is needed: replayed is still local to this call, so nothing else can reach the
    // map yet.
    NullBrickMapLock lock;
    ULO_RETURN_IF_FAILED(op, brickMapJournal_.UpdateSequenceAndStoreSnapshot(record, lastSequence, lock, nullptr,
                                                                             nullptr))
        << "Failed to store latest snapshot to emwal";
  }
  std::shared_ptr<Writer> made;
  try {
    made = std::make_shared<Writer>();
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create journals writer";
  }
  // A lastSequence of 0 makes the writer request a wipe of both journals when they are opened.
  ULO_RETURN_IF_FAILED(op, made->Initialize(userDataScanner_.params(), positions, lastSequence))
      << "Failed to initialize journals writer";
  *writer = std::move(made);
  // If a step after the snapshot store fails, the snapshot stays in the journal while map and
  // writer are left unchanged.
  map = std::move(replayed);
  return op.Return(0);
}

template class JournalsScanner<BrickMapJournalImpl<BrickMapJournalInstanceV2>, UserDataJournalScannerV2,
                               JournalsWriterV2>;
template class JournalsScanner<BrickMapJournalImpl<BrickMapJournalInstanceV1>, UserDataJournalScannerV1,
                               JournalsWriterV1>;

}  // namespace fde::disk_access_layer
