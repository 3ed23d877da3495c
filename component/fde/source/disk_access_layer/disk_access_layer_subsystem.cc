/*
 * Builds the disk-access-layer objects for a version number. Two trait structs name the classes
 * each version uses. Each public Create method picks one of them and calls a template Impl, which
 * allocates the object, initialises it and only then moves it into the out argument. JournalsInfo
 * turns a disk geometry into brick-map and user-data journal sizes using the chosen version's map
 * and record classes. Version numbers other than 0 and 1 fail with kInvalidArgument and leave the
 * out argument as it was.
 */
#include "disk_access_layer/disk_access_layer_subsystem.h"

#include <algorithm>
#include <new>
#include <utility>

#include "component/ulo/util/trace/operation.h"

namespace fde::disk_access_layer {
namespace {

// The classes a disk-access-layer version selects.
struct Version0 {
  // In the shown code kDigit is used only in failure messages, to name the version.
  static constexpr std::uint32_t kDigit = 0;
  using Map = BrickMapV1;
  using Record = UserDataRecordV1;
  using Writer = JournalsWriterV1;
  using Scanner = JournalsScannerV1;
  using BrickMapJournal = BrickMapJournalImpl<BrickMapJournalInstanceV1>;
  using UserDataScanner = UserDataJournalScannerV1;
};

// Selected by version number 1, so version 1 uses the V2 classes.
struct Version1 {
  static constexpr std::uint32_t kDigit = 1;
  using Map = BrickMapV2;
  using Record = UserDataRecordV2;
  using Writer = JournalsWriterV2;
  using Scanner = JournalsScannerV2;
  using BrickMapJournal = BrickMapJournalImpl<BrickMapJournalInstanceV2>;
  using UserDataScanner = UserDataJournalScannerV2;
};

// Once the hundredth-of-disk rule would give more records than this, the record count is taken
// down to this floor or to the ten-thousandth count, whichever is larger.
constexpr std::uint64_t kAdvisedMinimumRecords = 128;

// Stateless. Every size it gives comes from the map and record classes of `Version`, so a V2
// snapshot counts both the bitmap and the mask.
template <class Version>
class JournalsInfo final : public IJournalsInfo {
 public:
  std::uint32_t GetBrickMapSize(std::uint64_t diskSize, std::uint32_t brickSize,
                                std::uint16_t sectorSize) const noexcept override {
    if (brickSize == 0) return 0;  // no geometry: the size formula would divide by zero
    return Version::Map::BufferSize(BrickMapParams{diskSize, brickSize, sectorSize});
  }

  std::uint32_t GetUserDataRecordSize(std::uint32_t dataSize, std::uint16_t sectorSize) const noexcept override {
    // The header size passed in is the one of the version's record header.
    return disk_access_layer::GetUserDataRecordSize(dataSize, Version::Record::HeaderType::kSize, sectorSize);
  }

  // One user-data record carries one brick. The ring gets the records of a hundredth of the
  // disk, but beyond 128 records no more than those of a ten-thousandth; each brick-map
  // journal gets two snapshots plus two for every ten records.
  void CalcAdvisedJournalSizes(std::uint64_t diskSize, std::uint16_t sectorSize, std::uint64_t maxSize,
                               std::uint64_t& brickMapJournalSize,
                               std::uint64_t& userDataJournalSize) const noexcept override {
    // The brick size comes from the advised rule, not from any existing map, so these sizes fit a
    // freshly laid-out disk.
    const std::uint32_t brickSize = CalculateBrickSize(diskSize, sectorSize);
    const std::uint64_t record = GetUserDataRecordSize(brickSize, sectorSize);
    // One snapshot is one whole map buffer.
    const std::uint64_t snapshot = GetBrickMapSize(diskSize, brickSize, sectorSize);
    std::uint64_t hundredth = diskSize / 100;
    std::uint64_t tenThousandth = diskSize / 10000;
    // With maxSize set, neither disk fraction may exceed it before it is split into records.
    if (maxSize != 0) {
      hundredth = std::min(hundredth, maxSize);
      tenThousandth = std::min(tenThousandth, maxSize);
    }
    // A record size of 0 gives 0 records instead of dividing by zero.
    std::uint32_t records = record == 0 ? 0 : static_cast<std::uint32_t>(hundredth / record);
    const std::uint32_t fewer = record == 0 ? 0 : static_cast<std::uint32_t>(tenThousandth / record);
    // Example: if the hundredth holds 300 records and the ten-thousandth 3, then 300 > 128 and 3 <
    // 128, so 128 records are kept. A count of 128 or fewer is kept unchanged, even if it is
    // small.
    if (records > kAdvisedMinimumRecords)
      records = fewer >= kAdvisedMinimumRecords ? fewer : static_cast<std::uint32_t>(kAdvisedMinimumRecords);
    userDataJournalSize = std::uint64_t{records} * record;
    // Integer division: 128 records give 12 * 2 + 2 = 26 snapshots, and 9 records give 2.
    std::uint64_t snapshots = (records / 10) * 2 + 2;
    // Reduced to as many whole snapshots as fit in maxSize, which may be 0 when one snapshot is
    // larger than maxSize.
    if (maxSize != 0 && snapshot != 0) {
      const std::uint32_t fitting = static_cast<std::uint32_t>(maxSize / snapshot);
      if (fitting < snapshots) snapshots = fitting;
    }
    // Size of each brick-map journal area. userDataJournalSize was set above.
    brickMapJournalSize = snapshots * snapshot;
  }
};

}  // namespace

// Holds no members. Every method dispatches on the version number and carries its own trace scope.
class DiskAccessLayerSubsystem final : public IDiskAccessLayerSubsystem {
 public:
  ulo::ResultCode CreateBrickMap(std::uint32_t version, const BrickMapParams& params,
                                 std::shared_ptr<IBrickMap>& out) noexcept override {
    const ulo::trace::Function fn("fde::disk_access_layer::DiskAccessLayerSubsystem::CreateBrickMap");
    // Any version other than 0 or 1 falls through to kInvalidArgument.
    if (version == 0) return CreateBrickMapImpl<Version0>(params, out);
    if (version == 1) return CreateBrickMapImpl<Version1>(params, out);
    return fn.Fail(ulo::result::kInvalidArgument) << "don`t know how to create brick map of version " << version;
  }

  ulo::ResultCode CreateJournalsInfo(std::uint32_t version, std::shared_ptr<IJournalsInfo>& out) noexcept override {
    const ulo::trace::Function fn("fde::disk_access_layer::DiskAccessLayerSubsystem::CreateJournalsInfo");
    // Same dispatch as above. The Impl has no trace scope of its own, so its allocation failure is
    // reported without a message.
    if (version == 0) return CreateJournalsInfoImpl<Version0>(out);
    if (version == 1) return CreateJournalsInfoImpl<Version1>(out);
    return fn.Fail(ulo::result::kInvalidArgument) << "don`t know how to create journals info of version " << version;
  }

  // The scanner reads the journals through `streams` using the version's scanner class.
  ulo::ResultCode CreateJournalsScanner(std::uint32_t version, const BrickMapParams& params,
                                        const metadata::DiskAccessLayerStreamSet& streams,
                                        std::unique_ptr<IJournalsScanner>& out) noexcept override {
    const ulo::trace::Function fn("fde::disk_access_layer::DiskAccessLayerSubsystem::CreateJournalsScanner");
    if (version == 0) return CreateJournalsScannerImpl<Version0>(params, streams, out);
    if (version == 1) return CreateJournalsScannerImpl<Version1>(params, streams, out);
    return fn.Fail(ulo::result::kInvalidArgument) << "don`t know how to create journals scanner of version " << version;
  }

  // The writer is created unattached to any stream. It gets its positions and sequence from the
  // Impl.
  ulo::ResultCode CreateJournalsWriter(std::uint32_t version, const BrickMapParams& params,
                                       std::shared_ptr<IJournalsWriter>& out) noexcept override {
    const ulo::trace::Function fn("fde::disk_access_layer::DiskAccessLayerSubsystem::CreateJournalsWriter");
    if (version == 0) return CreateJournalsWriterImpl<Version0>(params, out);
    if (version == 1) return CreateJournalsWriterImpl<Version1>(params, out);
    return fn.Fail(ulo::result::kInvalidArgument) << "don`t know how to create journal writer of version " << version;
  }

  // Builds the version's brick-map journal class over `streams` and hands it out as a recovery
  // scanner.
  ulo::ResultCode CreateBrickMapJournalRecoveryScanner(std::uint32_t version, const BrickMapParams& params,
                                                       const metadata::DiskAccessLayerStreamSet& streams,
                                                       std::unique_ptr<IBrickMapJournalRecoveryScanner>& out) noexcept
      override {
    const ulo::trace::Function fn(
        "fde::disk_access_layer::DiskAccessLayerSubsystem::CreateBrickMapJournalRecoveryScanner");
    if (version == 0) return CreateBrickMapJournalRecoveryScannerImpl<Version0>(params, streams, out);
    if (version == 1) return CreateBrickMapJournalRecoveryScannerImpl<Version1>(params, streams, out);
    return fn.Fail(ulo::result::kInvalidArgument)
           << "don`t know how to create brick map journal recovery scanner of version " << version;
  }

  // The user-data recovery scanner also needs a record buffer, which the Impl creates.
  ulo::ResultCode CreateUserDataJournalRecoveryScanner(std::uint32_t version, const BrickMapParams& params,
                                                       const metadata::DiskAccessLayerStreamSet& streams,
                                                       std::unique_ptr<IUserDataJournalRecoveryScanner>& out) noexcept
      override {
    const ulo::trace::Function fn(
        "fde::disk_access_layer::DiskAccessLayerSubsystem::CreateUserDataJournalRecoveryScanner");
    if (version == 0) return CreateUserDataJournalRecoveryScannerImpl<Version0>(params, streams, out);
    if (version == 1) return CreateUserDataJournalRecoveryScannerImpl<Version1>(params, streams, out);
    return fn.Fail(ulo::result::kInvalidArgument)
           << "don`t know how to create user data journal recovery scanner of version " << version;
  }

 private:
  // Order: allocate the map object, create a buffer sized by the map class for `params`, then
  // initialise the map with that buffer. `out` is set only after all three steps succeed.
  template <class Version>
  static ulo::ResultCode CreateBrickMapImpl(const BrickMapParams& params, std::shared_ptr<IBrickMap>& out) noexcept {
    const ulo::trace::Function fn("fde::disk_access_layer::DiskAccessLayerSubsystem::CreateBrickMapImpl");
    std::shared_ptr<typename Version::Map> map;
    // make_shared throws on allocation failure. The exception is caught here because letting it
    // leave a noexcept function would call std::terminate.
    try {
      map = std::make_shared<typename Version::Map>();
    } catch (const std::bad_alloc&) {
      return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create brick map " << Version::kDigit;
    }
    std::shared_ptr<streams::IAlignedBuffer> buffer;
    // The map class decides the buffer size, for example header area plus bitmap and mask for V2.
    ULO_RETURN_IF_FAILED(fn, Version::Map::CreateAlignedBuffer(params, buffer))
        << "failed to create aligned buffer for brick map";
    // Only negative codes count as failure in this check. On failure the map and its buffer are
    // released when the function returns.
    if (const ulo::ResultCode rc = map->Initialize(params, std::move(buffer)); rc < 0) {
      auto line = fn.Fail(rc);
      line << "failed to create brick map with params: ";
      // The params are formatted only when the failure line converts to true, so the formatting is
      // skipped otherwise.
      if (line) PrintBrickMapParams(line.record(), params);
      return line;
    }
    out = std::move(map);
    return 0;
  }

  template <class Version>
  static ulo::ResultCode CreateJournalsInfoImpl(std::shared_ptr<IJournalsInfo>& out) noexcept {
    // Allocation failure gives a bare kUnspecifiedError, since there is no trace scope to attach a
    // message to.
    try {
      out = std::make_shared<JournalsInfo<Version>>();
    } catch (const std::bad_alloc&) {
      return ulo::result::kUnspecifiedError;
    }
    return 0;
  }

  template <class Version>
  static ulo::ResultCode CreateJournalsScannerImpl(const BrickMapParams& params,
                                                   const metadata::DiskAccessLayerStreamSet& streams,
                                                   std::unique_ptr<IJournalsScanner>& out) noexcept {
    const ulo::trace::Function fn("fde::disk_access_layer::DiskAccessLayerSubsystem::CreateJournalsScannerImpl");
    // Nothrow new turns allocation failure into a null pointer, which is reported as kOutOfMemory.
    std::unique_ptr<typename Version::Scanner> scanner(new (std::nothrow) typename Version::Scanner(params, streams));
    ULO_FAIL_IF(fn, !scanner, ulo::result::kOutOfMemory) << "failed to create journals scanner";
    // Initialize must succeed before the scanner is handed out. On failure the unique_ptr destroys
    // it.
    ULO_RETURN_IF_FAILED(fn, scanner->Initialize()) << "failed to initialize journals scanner";
    out = std::move(scanner);
    return 0;
  }

  template <class Version>
  static ulo::ResultCode CreateJournalsWriterImpl(const BrickMapParams& params,
                                                  std::shared_ptr<IJournalsWriter>& out) noexcept {
    const ulo::trace::Function fn("fde::disk_access_layer::DiskAccessLayerSubsystem::CreateJournalsWriterImpl");
    std::shared_ptr<typename Version::Writer> writer;
    try {
      writer = std::make_shared<typename Version::Writer>();
    } catch (const std::bad_alloc&) {
      return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create journals writer";
    }
    // Initialised with empty journal positions and sequence 0.
    ULO_RETURN_IF_FAILED(fn, writer->Initialize(params, BrickMapJournalPositions{}, 0))
        << "failed to initialize journals writer";
    out = std::move(writer);
    return 0;
  }

  template <class Version>
  static ulo::ResultCode CreateBrickMapJournalRecoveryScannerImpl(
      const BrickMapParams& params, const metadata::DiskAccessLayerStreamSet& streams,
      std::unique_ptr<IBrickMapJournalRecoveryScanner>& out) noexcept {
    const ulo::trace::Function fn(
        "fde::disk_access_layer::DiskAccessLayerSubsystem::CreateBrickMapJournalRecoveryScannerImpl");
    // The brick-map journal object is built directly on the stream set. Its Initialize then sets
    // it up for `params` with empty positions.
    std::unique_ptr<typename Version::BrickMapJournal> pair(new (std::nothrow) typename Version::BrickMapJournal(streams));
    ULO_FAIL_IF(fn, !pair, ulo::result::kOutOfMemory)
        << "failed to create brick map journal recovery scanner " << Version::kDigit;
    // Only negative codes count as failure. The params go into the message only when the line
    // converts to true.
    if (const ulo::ResultCode rc = pair->Initialize(params, BrickMapJournalPositions{}); rc < 0) {
      auto line = fn.Fail(rc);
      line << "failed to create brick map journal recovery scanner with params: ";
      if (line) PrintBrickMapParams(line.record(), params);
      return line;
    }
    out = std::move(pair);
    return 0;
  }

  template <class Version>
  static ulo::ResultCode CreateUserDataJournalRecoveryScannerImpl(
      const BrickMapParams& params, const metadata::DiskAccessLayerStreamSet& streams,
      std::unique_ptr<IUserDataJournalRecoveryScanner>& out) noexcept {
    const ulo::trace::Function fn(
        "fde::disk_access_layer::DiskAccessLayerSubsystem::CreateUserDataJournalRecoveryScannerImpl");
    // The user-data scanner is built on `params` and `streams`, but it also needs a record buffer
    // before use.
    std::unique_ptr<typename Version::UserDataScanner> scanner(new (std::nothrow)
                                                                   typename Version::UserDataScanner(params, streams));
    ULO_FAIL_IF(fn, !scanner, ulo::result::kOutOfMemory) << "failed to create user-data journal recovery scanner";
    std::shared_ptr<streams::IAlignedBuffer> buffer;
    // The buffer size comes from the version's record class for `params`. The buffer is moved into
    // the scanner's Initialize.
    ULO_RETURN_IF_FAILED(fn, Version::Record::CreateAlignedBuffer(params, buffer))
        << "failed to create user data journal buffer";
    ULO_RETURN_IF_FAILED(fn, scanner->Initialize(std::move(buffer)))
        << "failed to initialize user-data journal recovery scanner";
    out = std::move(scanner);
    return 0;
  }
};

// Allocation is the only step that can fail here. The catch keeps bad_alloc from leaving this
// noexcept function.
ulo::ResultCode CreateDiskAccessLayerSubsystem(std::shared_ptr<IDiskAccessLayerSubsystem>& subsystem) noexcept {
  try {
    subsystem = std::make_shared<DiskAccessLayerSubsystem>();
  } catch (const std::bad_alloc&) {
    return ulo::result::kUnspecifiedError;
  }
  return 0;
}

}  // namespace fde::disk_access_layer
