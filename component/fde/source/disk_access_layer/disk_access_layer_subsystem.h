#pragma once
// The entry point of the disk access layer: for a disk-access-layer version (0 selects the
// V1 classes, 1 the V2 classes) it creates brick maps, the journals info that sizes the
// journals, journals writers and scanners, and the two recovery scanners. It holds no
// state; out arguments are replaced only on success.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "disk_access_layer/brick_map_journal.h"
#include "disk_access_layer/journals_scanner.h"
#include "disk_access_layer/journals_writer.h"
#include "disk_access_layer/user_data_journal_scanner.h"

namespace fde::disk_access_layer {

class IJournalsInfo {
 public:
  virtual ~IJournalsInfo() = default;
  // The brick-map buffer size, which is also the snapshot record size.
  virtual std::uint32_t GetBrickMapSize(std::uint64_t diskSize, std::uint32_t brickSize,
                                        std::uint16_t sectorSize) const noexcept = 0;
  // roundUp(dataSize + header size, sectorSize).
  virtual std::uint32_t GetUserDataRecordSize(std::uint32_t dataSize, std::uint16_t sectorSize) const noexcept = 0;
  // The size of each brick-map journal area and of the user-data journal area; a
  // `maxSize` of 0 sets no limit.
  virtual void CalcAdvisedJournalSizes(std::uint64_t diskSize, std::uint16_t sectorSize, std::uint64_t maxSize,
                                       std::uint64_t& brickMapJournalSize,
                                       std::uint64_t& userDataJournalSize) const noexcept = 0;
};

class IDiskAccessLayerSubsystem {
 public:
  virtual ~IDiskAccessLayerSubsystem() = default;
  // Every brick not encrypted, every specific state 1.
  virtual ulo::ResultCode CreateBrickMap(std::uint32_t version, const BrickMapParams& params,
                                         std::shared_ptr<IBrickMap>& out) noexcept = 0;
  virtual ulo::ResultCode CreateJournalsInfo(std::uint32_t version, std::shared_ptr<IJournalsInfo>& out) noexcept = 0;
  virtual ulo::ResultCode CreateJournalsScanner(std::uint32_t version, const BrickMapParams& params,
                                                const metadata::DiskAccessLayerStreamSet& streams,
                                                std::unique_ptr<IJournalsScanner>& out) noexcept = 0;
  // Initialised with sequence 0: its journals are wiped when InitializeJournals opens them.
  virtual ulo::ResultCode CreateJournalsWriter(std::uint32_t version, const BrickMapParams& params,
                                               std::shared_ptr<IJournalsWriter>& out) noexcept = 0;
  virtual ulo::ResultCode CreateBrickMapJournalRecoveryScanner(
      std::uint32_t version, const BrickMapParams& params, const metadata::DiskAccessLayerStreamSet& streams,
      std::unique_ptr<IBrickMapJournalRecoveryScanner>& out) noexcept = 0;
  virtual ulo::ResultCode CreateUserDataJournalRecoveryScanner(
      std::uint32_t version, const BrickMapParams& params, const metadata::DiskAccessLayerStreamSet& streams,
      std::unique_ptr<IUserDataJournalRecoveryScanner>& out) noexcept = 0;
};

// 0x8000004B when the subsystem cannot be allocated; `subsystem` is replaced on success.
ulo::ResultCode CreateDiskAccessLayerSubsystem(std::shared_ptr<IDiskAccessLayerSubsystem>& subsystem) noexcept;

}  // namespace fde::disk_access_layer
