#pragma once
// The buffers of the encryption driver's requests and answers, byte by byte (packed,
// little-endian). Converters read an answer into a record, serializers build a request;
// every answer is outside input and is checked against the bytes that came back before a
// field is read.

#include <cstdint>
#include <span>
#include <vector>

#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "disk_access_layer/brick_map_params.h"
#include "disk_access_layer/ibrick_map.h"
#include "drivers/facade/source/interfaces/driver_records.h"
#include "metadata/unencrypted_areas.h"

namespace fde::drivers::serialization {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kDiskPassportSize = 384;
inline constexpr std::uint32_t kBrickMapHeaderSize = 32;
inline constexpr std::uint32_t kSsoCredentialsSize = 392;
inline constexpr std::uint32_t kMasterKeyInfoSize = 264;
inline constexpr std::uint32_t kMaintenanceFlagHeaderSize = 8;
inline constexpr std::uint32_t kEnumeratedDisksHeaderSize = 12;
inline constexpr std::uint32_t kDefragProtectionSize = 520;

// What a brick-map answer carries: the geometry, the header word at offset 24 (passed on
// unchanged) and the map's buffer.
struct DiskBrickMapRecord {
  disk_access_layer::BrickMapParams params;
  std::uint32_t word24 = 0;
  ByteVector data;
};

// A disk passport answer (384 bytes); also gives the passport its scenario validator.
ulo::ResultCode ConvertIoctlToDiskPassport(ulo::ITracer* tracer, Bytes answer, DiskPassport& passport) noexcept;
ulo::ResultCode ConvertIoctlToBrickMap(ulo::ITracer* tracer, Bytes answer, DiskBrickMapRecord& map) noexcept;
ulo::ResultCode ConvertIoctlToSsoCredentials(ulo::ITracer* tracer, Bytes answer, SsoCredentials& credentials) noexcept;
ulo::ResultCode ConvertIoctlToMasterKeyInfo(ulo::ITracer* tracer, Bytes answer, DiskMasterKeyInfo& info) noexcept;
ulo::ResultCode ConvertIoctlToMaintenanceFlag(ulo::ITracer* tracer, Bytes answer, ulo_px::string16_t& ownerKey,
                                              bool& set) noexcept;
ulo::ResultCode ConvertUnencryptedAreasToIoctl(ulo::ITracer* tracer, const metadata::UnencryptedAreas& areas,
                                               ByteVector& out) noexcept;
ulo::ResultCode ConvertRecoveryUnlockParamsToIoctl(ulo::ITracer* tracer, const RecoveryUnlockParams& params,
                                                   ByteVector& out) noexcept;
ulo::ResultCode ConvertRecoveryUnlock2ParamsToIoctl(ulo::ITracer* tracer, const ByteVector& key,
                                                    ByteVector& out) noexcept;
ulo::ResultCode ConvertDiskEncryptionParamsToIoctl(ulo::ITracer* tracer, const DiskEncryptionParams& params,
                                                   ByteVector& out) noexcept;
// The owner key is the facade's own (OwnerKey()).
ulo::ResultCode ConvertMaintenanceFlagParamsToIoctl(ulo::ITracer* tracer, std::uint32_t value,
                                                    ByteVector& out) noexcept;
ulo::ResultCode SyncPrebootPasswordWithWindowsParamsToIoctl(ulo::ITracer* tracer, std::span<const std::uint8_t> userSid,
                                                            const ulo_px::string16_t& newWindowsPassword,
                                                            SecureByteVector& out) noexcept;
ulo::ResultCode PrepareGetEncryptedDiskIoctl(ulo::ITracer* tracer, std::uint32_t driverVersion,
                                             ByteVector& out) noexcept;
ulo::ResultCode ConvertIoctlToEncryptedDisksInfo(ulo::ITracer* tracer, std::uint32_t driverVersion, Bytes answer,
                                                 std::uint64_t& disks) noexcept;
ulo::ResultCode ConvertIoctlToEnumeratedDiskList(ulo::ITracer* tracer, Bytes answer,
                                                 std::vector<std::uint64_t>& runtimeIds,
                                                 std::uint32_t& diskTotal) noexcept;
ulo::ResultCode SerializeUsedSpaceMapIoctl(ulo::ITracer* tracer, const disk_access_layer::IBrickMap& usedSpace,
                                           ByteVector& out) noexcept;
ulo::ResultCode SerializeDefragProtectionIoctl(ulo::ITracer* tracer, const ulo_px::string16_t& kernelFileName,
                                               std::uint16_t operation, SecureByteVector& out) noexcept;

}  // namespace fde::drivers::serialization
