#pragma once
// The records that travel through the drivers facade's interfaces.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/trace_record.h"
#include "component/ulo/version.h"
#include "drivers/facade/source/interfaces/disk_id.h"
#include "drivers/facade/source/state_machine/driver_state_manager.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/common/extent.h"

namespace fde::drivers {

// Who created a disk's on-disk structures, in memory form: the version and the creator text
// widened to UTF-16.
struct DiskCreatorInfo {
  ulo::Version version{};
  ulo::types::wstring_t text;
};

// A disk's identity and state as the driver sees it. `state` holds a copy of the disk's
// state machine; copies of a passport share it.
struct DiskPassport {
  std::uint64_t runtimeId = ~std::uint64_t{0};
  std::uint32_t storageId = 0;
  std::uint8_t removed = 0;
  std::shared_ptr<state_machine::DriverScenarioValidator> state;
  std::uint32_t fmtCompat = 0;
  DiskCreatorInfo creator;
  DiskId diskId{};
  std::uint8_t unlocked = 0;
  std::uint8_t autounlock = 0;
  std::uint8_t removable = 0;
  std::uint8_t bootdisk = 0;
  std::uint8_t recovery = 0;
  Extent encArea{};
  std::uint64_t encSize = 0;
  std::uint8_t convRunning = 0;
  std::uint8_t convPolicy = 0;
  ulo::ResultCode lastError = 0;
  std::uint32_t outstandIRPcnt = 0;
  std::uint32_t incomingIRPcnt = 0;
  std::uint32_t totalSRCount = 0;
  std::uint32_t currentSRCount = 0;
  std::uint32_t totalFRCount = 0;
  std::uint32_t converterRunCnt = 0;
};

// "{runtimeId:N}"
ulo::TraceRecord& PrintDiskRuntimeId(ulo::TraceRecord& record, std::uint64_t runtimeId) noexcept;
// "{baseState:B,runtimeState:R,fmtCompat:...,creator:{{1.2.3.4},[text]}}", with
// "baseState:N/A,runtimeState:N/A," for a passport without a state.
ulo::TraceRecord& PrintDiskPassport(ulo::TraceRecord& record, const DiskPassport& passport) noexcept;

struct DiskGeometry {
  std::uint16_t sectorSize = 0;
  std::uint64_t diskSize = 0;
};

struct PartitionTableInfo {
  // 0 raw or unknown, 1 MBR, 2 GPT.
  std::uint32_t partitionStyle = 0;
  std::uint32_t partitionCount = 0;
  std::uint64_t firstPartitionOffset = 0;
  std::uint64_t firstPartitionLength = 0;
};

struct BasicDiskInfo {
  std::uint64_t runtimeId = ~std::uint64_t{0};
  DiskGeometry geometry;
  PartitionTableInfo partitionTable;
};

// The MBR image to write at sector 0 of the disk with this id.
struct MbrUpdateRequest {
  DiskId diskId{};
  std::shared_ptr<streams::IAlignedBuffer> mbr;
};

enum PrebootCompatibilityStatus : std::uint32_t {
  Invalid = 0,
  NotDeployed = 1,
  Pending = 2,
  Succeeded = 3,
  Failed = 4,
};

// Records of the operations only the kernel-driver flavour performs; their layouts come
// with that flavour's buffer formats.
struct DiskMasterKeyInfo {};
struct UsedSpaceMapCollectionParams {};
struct DiskEncryptionParams {};
struct DiskDecryptionParams {};
struct DiskUnlockParams {};
struct RecoveryUnlockParams {};
struct RecoveryUnlock2Params {};
struct SsoCredentials {};
struct DriverPolicy {};
struct PrebootDiskFilterStats {};

}  // namespace fde::drivers
