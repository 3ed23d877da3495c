#pragma once
// The records that travel through the drivers facade's interfaces.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "component/ulo/px/string.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/trace_record.h"
#include "crypto/secure_vector.h"
#include "component/ulo/version.h"
#include "disk_access_layer/ibrick_map.h"
#include "drivers/facade/source/interfaces/disk_id.h"
#include "drivers/facade/source/state_machine/driver_state_manager.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/common/extent.h"
#include "metadata/unencrypted_areas.h"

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
// The state the passport's copy of the disk's state machine is in: null for a passport
// without a state.
const state_machine::IDriverStateProcessor* CurrentStateProcessor(const DiskPassport& passport) noexcept;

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

// Records of the operations only the kernel-driver flavour performs. Their bytes travel to
// the driver as they are; this system reads none of the fields it only passes on.
using ByteVector = std::vector<std::uint8_t>;
// Wiped before the block is freed: keys and passwords.
using SecureByteVector = ulo_px::vector_t<std::uint8_t, ulo_px::secure_allocator_traits>;
using SecureText16 = ulo_px::basic_string_t<char16_t, ulo_px::secure_allocator_traits>;
// {first byte, one past the last byte} of a caller's buffer.
using ByteSpan = std::pair<const std::uint8_t*, const std::uint8_t*>;

struct DiskMasterKeyInfo {
  ByteVector keyId;
  SecureByteVector keyData;
};
// Passed on unchanged behind the request's size field.
struct UsedSpaceMapCollectionParams {
  std::array<std::uint8_t, 52> bytes{};
};
struct DiskEncryptionParams {
  std::array<std::uint8_t, 16> leading{};
  std::uint8_t flag = 0;
  ByteVector range1;
  ByteVector range2;
  ByteVector range3;
  // The data that travels as the request's direct-I/O buffer.
  std::shared_ptr<streams::IAlignedBuffer> data;
};
struct DiskDecryptionParams {
  ByteVector bytes;
};
struct DiskUnlockParams {
  ByteSpan first{};
  ByteSpan second{};
  ByteSpan third{};
};
struct RecoveryUnlockParams {
  std::uint32_t leading = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint32_t third = 0;
  std::uint16_t fourth = 0;
  metadata::UnencryptedAreas areas;
  std::shared_ptr<disk_access_layer::IBrickMap> brickMap;
  ByteVector trailing;
};
struct RecoveryUnlock2Params {
  ByteVector key;
};
struct SsoCredentials {
  ByteVector userSid;
  SecureText16 password;
};
struct DriverPolicy {
  std::uint8_t flag = 0;
};
struct PrebootDiskFilterStats {
  std::array<std::uint64_t, 6> counters{};
};

}  // namespace fde::drivers
