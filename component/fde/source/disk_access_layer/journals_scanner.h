#pragma once
// Reads both journals after an interruption: the newest snapshot, replayed forward with the
// newer user-data records, stored as a new snapshot when the user-data journal had moved
// on, and a writer that continues where the journals left off.

#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "disk_access_layer/journals_writer.h"
#include "disk_access_layer/user_data_journal_scanner.h"

namespace fde::disk_access_layer {

class IJournalsScanner {
 public:
  virtual ~IJournalsScanner() = default;
  // `brickState` is what replayed extents become; the newest user-data record's data goes
  // back through `dataStream`, cut along the two area lists. On failure neither out
  // argument changes. The writer has passed Initialize; its journals are not open yet.
  virtual ulo::ResultCode Scan(std::uint32_t brickState, const metadata::UnencryptedAreas& areas1,
                               const metadata::UnencryptedAreas& areas2, streams::IByteStream* dataStream,
                               std::shared_ptr<IBrickMap>& map, std::shared_ptr<IJournalsWriter>& writer) noexcept = 0;
  virtual ulo::ResultCode Scan(std::uint32_t brickState, const metadata::UnencryptedAreas& areas1,
                               const metadata::UnencryptedAreas& areas2, streams::IByteStream* dataStream,
                               std::shared_ptr<IBrickMap>& map) noexcept = 0;
};

template <class BrickMapJournal, class UserDataScanner, class Writer>
class JournalsScanner final : public IJournalsScanner {
 public:
  JournalsScanner(const BrickMapParams& params, const metadata::DiskAccessLayerStreamSet& streams) noexcept
      : streams_(streams), brickMapJournal_(streams_), userDataScanner_(params, streams_) {}
  JournalsScanner(const JournalsScanner&) = delete;
  JournalsScanner& operator=(const JournalsScanner&) = delete;

  ulo::ResultCode Initialize() noexcept;
  ulo::ResultCode Scan(std::uint32_t brickState, const metadata::UnencryptedAreas& areas1,
                       const metadata::UnencryptedAreas& areas2, streams::IByteStream* dataStream,
                       std::shared_ptr<IBrickMap>& map, std::shared_ptr<IJournalsWriter>& writer) noexcept override {
    return ScanPrivate(brickState, areas1, areas2, dataStream, map, &writer);
  }
  ulo::ResultCode Scan(std::uint32_t brickState, const metadata::UnencryptedAreas& areas1,
                       const metadata::UnencryptedAreas& areas2, streams::IByteStream* dataStream,
                       std::shared_ptr<IBrickMap>& map) noexcept override {
    return ScanPrivate(brickState, areas1, areas2, dataStream, map, nullptr);
  }

  static std::string_view TraceName() noexcept;

 private:
  ulo::ResultCode ScanPrivate(std::uint32_t brickState, const metadata::UnencryptedAreas& areas1,
                              const metadata::UnencryptedAreas& areas2, streams::IByteStream* dataStream,
                              std::shared_ptr<IBrickMap>& map, std::shared_ptr<IJournalsWriter>* writer) noexcept;

  metadata::DiskAccessLayerStreamSet streams_;
  BrickMapJournal brickMapJournal_;
  UserDataScanner userDataScanner_;
};

using JournalsScannerV2 =
    JournalsScanner<BrickMapJournalImpl<BrickMapJournalInstanceV2>, UserDataJournalScannerV2, JournalsWriterV2>;
using JournalsScannerV1 =
    JournalsScanner<BrickMapJournalImpl<BrickMapJournalInstanceV1>, UserDataJournalScannerV1, JournalsWriterV1>;

extern template class JournalsScanner<BrickMapJournalImpl<BrickMapJournalInstanceV2>, UserDataJournalScannerV2,
                                      JournalsWriterV2>;
extern template class JournalsScanner<BrickMapJournalImpl<BrickMapJournalInstanceV1>, UserDataJournalScannerV1,
                                      JournalsWriterV1>;

}  // namespace fde::disk_access_layer
