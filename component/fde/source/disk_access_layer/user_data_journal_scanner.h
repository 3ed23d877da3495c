#pragma once
// Brings a brick map up to date from the user-data journal after an interruption: the
// headers of the records at or after the snapshot's sequence are gathered, each location is
// marked, and the newest record, which the interruption may have torn, is read whole and
// verified before its data is written back and its location marked.
//
// The recovery scans sweep every slot, tolerate damaged ones, can be cancelled and never
// write to the disk.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "disk_access_layer/ibrick_map.h"
#include "disk_access_layer/user_data_journal.h"
#include "metadata/unencrypted_areas.h"
#include "streams/byte_stream.h"

namespace fde::disk_access_layer {

// The data of the newest user-data record and where on the disk it belongs; empty is
// offset 0 and no bytes.
struct UserDataRecoveryResult {
  std::uint64_t dataOffset = 0;
  ulo_px::vector_t<std::uint8_t> data;
};

// Set by the caller, from any thread, to stop a sweep at the next slot.
using CancelFlag = std::atomic<std::uint8_t>;

class IUserDataJournalRecoveryScanner {
 public:
  virtual ~IUserDataJournalRecoveryScanner() = default;
  // The sequences of the valid records at or after `emwalSequence`, in slot order; every
  // unreadable or invalid slot adds one to `badSlots`. Cancelling answers 0.
  virtual ulo::ResultCode ScanForRecoveryDeprecated(std::uint64_t emwalSequence, const CancelFlag& cancel,
                                                    ulo_px::vector_t<std::uint64_t>& sequences,
                                                    std::uint32_t& badSlots) noexcept = 0;
  // Marks the records' locations in `brickMap` and hands back the newest record's data,
  // unless some slot was damaged. Cancelling fails with 0x80000051.
  virtual ulo::ResultCode ScanForRecovery(std::uint64_t emwalSequence, const CancelFlag& cancel,
                                          std::uint32_t brickState, IBrickMap& brickMap,
                                          UserDataRecoveryResult& result, bool& damaged) noexcept = 0;
};

template <class Record, class Derived>
class UserDataJournalScannerBase : public IUserDataJournalRecoveryScanner {
 public:
  using RecordType = Record;
  using Header = typename Record::HeaderType;
  using HeaderList = ulo_px::vector_t<Header>;

  UserDataJournalScannerBase(const BrickMapParams& params, const metadata::DiskAccessLayerStreamSet& streams) noexcept
      : journal_(params, streams) {}
  UserDataJournalScannerBase(const UserDataJournalScannerBase&) = delete;
  UserDataJournalScannerBase& operator=(const UserDataJournalScannerBase&) = delete;

  ulo::ResultCode Initialize(std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept;

  // `lastSequence` is the sequence up to which the journal was applied (`emwalSequence`
  // when nothing was). The newest user-data record's data goes back through `dataStream`,
  // cut along the borders of the two area lists.
  ulo::ResultCode Scan(std::uint64_t emwalSequence, std::uint32_t brickState, const metadata::UnencryptedAreas& areas1,
                       const metadata::UnencryptedAreas& areas2, streams::IByteStream* dataStream, IBrickMap& brickMap,
                       std::uint64_t& lastSequence) noexcept;

  ulo::ResultCode ScanForRecoveryDeprecated(std::uint64_t emwalSequence, const CancelFlag& cancel,
                                            ulo_px::vector_t<std::uint64_t>& sequences,
                                            std::uint32_t& badSlots) noexcept override;
  ulo::ResultCode ScanForRecovery(std::uint64_t emwalSequence, const CancelFlag& cancel, std::uint32_t brickState,
                                  IBrickMap& brickMap, UserDataRecoveryResult& result, bool& damaged) noexcept override;

  // Marks the locations of [first, last); only headers are looked at.
  ulo::ResultCode ProcessRecordList(const Header* first, const Header* last, std::uint32_t brickState,
                                    IBrickMap& brickMap, std::uint64_t& lastSequence, bool tolerant,
                                    bool* damaged) noexcept;
  ulo::ResultCode ProcessLastRecord(const Header& header, std::uint32_t brickState,
                                    const metadata::UnencryptedAreas& areas1, const metadata::UnencryptedAreas& areas2,
                                    streams::IByteStream* dataStream, IBrickMap& brickMap,
                                    std::uint64_t& lastSequence) noexcept;
  ulo::ResultCode ProcessLastUserDataRecord(const metadata::UnencryptedAreas& areas1,
                                            const metadata::UnencryptedAreas& areas2,
                                            streams::IByteStream* dataStream) noexcept;
  ulo::ResultCode GetHeaderListForRecovery(std::uint64_t emwalSequence, const CancelFlag& cancel, HeaderList& headers,
                                           bool& damaged) noexcept;
  ulo::ResultCode ProcessLastRecordForRecovery(const Header& header, std::uint32_t brickState, IBrickMap& brickMap,
                                               UserDataRecoveryResult& result, bool& damaged) noexcept;

  const BrickMapParams& params() const noexcept { return journal_.params(); }
  static std::string_view TraceName() noexcept;

 protected:
  // A header-sized buffer for one gathering; 0x8000006C when it cannot be made.
  static ulo::ResultCode MakeHeaderBuffer(streams::AlignedBuffer& buffer) noexcept;
  ulo::ResultCode ReadHeaderAt(std::uint32_t slot, streams::AlignedBuffer& buffer, Header& header) noexcept;

  UserDataJournal<Record> journal_;
};

// Follows the chain of sequences from the snapshot's slot on.
class UserDataJournalScannerV2 final : public UserDataJournalScannerBase<UserDataRecordV2, UserDataJournalScannerV2> {
 public:
  static constexpr std::string_view kTraceName = "fde::disk_access_layer::UserDataJournalScannerV2";
  using UserDataJournalScannerBase::UserDataJournalScannerBase;
  ulo::ResultCode GetHeaderListImpl(std::uint64_t emwalSequence, HeaderList& headers) noexcept;
};

// Sweeps every slot and moves the newest record to the end.
class UserDataJournalScannerV1 final : public UserDataJournalScannerBase<UserDataRecordV1, UserDataJournalScannerV1> {
 public:
  static constexpr std::string_view kTraceName = "fde::disk_access_layer::UserDataJournalScannerV1";
  using UserDataJournalScannerBase::UserDataJournalScannerBase;
  ulo::ResultCode GetHeaderListImpl(std::uint64_t emwalSequence, HeaderList& headers) noexcept;
};

extern template class UserDataJournalScannerBase<UserDataRecordV2, UserDataJournalScannerV2>;
extern template class UserDataJournalScannerBase<UserDataRecordV1, UserDataJournalScannerV1>;

}  // namespace fde::disk_access_layer
