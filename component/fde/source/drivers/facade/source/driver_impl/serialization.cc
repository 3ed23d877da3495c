/*
 * Converts between the driver's fixed-layout ioctl buffers and the program's records. Readers take
 * the answer as a byte span, check its length and any size words it carries, then read fields at
 * fixed offsets with the byte-order helpers. Writers compute the total in 64 bits, refuse anything
 * past 32 bits, and zero-fill a buffer of exactly that size before putting each field, so padding
 * and unused bytes go out as zero. Passwords, key data and defrag file names travel in secure
 * vectors; everything else uses ordinary byte vectors.
 */
#include "drivers/facade/source/driver_impl/serialization.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"
#include "drivers/facade/source/driver_impl/exported_symbol.h"
#include "drivers/facade/source/driver_impl/owner_key.h"
#include "drivers/facade/source/interfaces/result_codes.h"

namespace fde::drivers::serialization {
namespace {

using ulo::result::kBufferTooSmall;
using ulo::result::kInvalidArgument;
using ulo::result::kOutOfMemory;
using ulo::result::kOutOfSpace;
using ulo::result::kUnexpected;


using metadata::detail::GetU16;
using metadata::detail::GetU32;
using metadata::detail::GetU64;
using metadata::detail::PutU16;
using metadata::detail::PutU32;
using metadata::detail::PutU64;
// Any nonzero byte becomes 1, so the passport's flag fields hold only 0 or 1, whatever the driver
// wrote.
std::uint8_t Flag(std::uint8_t byte) noexcept { return byte != 0 ? 1 : 0; }

// A zero-filled buffer of exactly `size` bytes; false without memory.
bool ZeroFilled(ByteVector& out, std::size_t size) noexcept {
  try {
    out.assign(size, 0);
    return true;
  } catch (...) {
    return false;
  }
}

// The secure variant reserves first, then grows one byte at a time. It returns the container's own
// result code instead of a bool.
ulo::ResultCode ZeroFilled(SecureByteVector& out, std::size_t size) noexcept {
  out.clear();
  if (const ulo::ResultCode rc = out.reserve(size); ulo::Failed(rc)) return rc;
  for (std::size_t i = 0; i < size; ++i)
    if (const ulo::ResultCode rc = out.append(std::uint8_t{0}); ulo::Failed(rc)) return rc;
  return 0;
}

}  // namespace

ulo::ResultCode ConvertIoctlToDiskPassport(ulo::ITracer* tracer, Bytes answer, DiskPassport& passport) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertIoctlToDiskPassport", tracer);
  // This length check is the only bound for the fixed offsets read below.
  ULO_FAIL_IF(fn, answer.size() < kDiskPassportSize, kBufferTooSmall)
      << "disk passport answer too small: " << answer.size() << " byte(s), expected " << kDiskPassportSize;
  const std::uint8_t* p = answer.data();
  const std::uint32_t baseState = GetU32(p + 24);
  const std::uint32_t runtimeState = GetU32(p + 28);

  // The validator is built from the two state words and becomes the passport's state. If it cannot
  // be created, constructed or set, the function returns before the passport is touched.
  std::shared_ptr<state_machine::DriverScenarioValidator> validator;
  try {
    validator = std::make_shared<state_machine::DriverScenarioValidator>(tracer);
  } catch (...) {
    return fn.Fail(kOutOfMemory) << "failed to create driver scenario validator";
  }
  ULO_RETURN_IF_FAILED(fn, validator->Construct()) << "failed to construct driver scenario validator";
  ULO_RETURN_IF_FAILED(fn, validator->SetState(baseState, runtimeState))
      << "failed to set state driver scenario validator";

  DiskCreatorInfo creator;
  // A disk whose two state words are both zero is treated as unmanaged. Its creator, id, counters
  // and encryption fields are not read and are reset below instead.
  const bool managed = baseState != 0 || runtimeState != 0;
  if (managed) {
    creator.version = ulo::Version::FromPacked(GetU64(p + 36));
    const std::uint8_t* text = p + 44;
    // The creator text is a zero-terminated byte string of at most 255 bytes starting at offset
    // 44. Without a terminator, all 255 bytes are taken, ending just before the disk id at 300.
    const std::size_t length = std::find(text, text + 255, std::uint8_t{0}) - text;
    try {
      // Each byte widens to the UTF-16 unit of the same value; no character-set conversion is
      // done.
      std::u16string widened(text, text + length);  // byte by byte
      creator.text.append(widened.data(), widened.size());
    } catch (...) {
      return fn.Fail(kOutOfMemory) << "failed to convert creator info";
    }
  }

  // Fields are written only after every step that can fail, so a failed conversion leaves
  // `passport` unchanged.
  passport.state = validator;
  passport.fmtCompat = GetU32(p + 32);
  passport.runtimeId = GetU64(p + 8);
  passport.storageId = GetU32(p + 16);
  passport.removed = Flag(p[20]);
  // `removed` and `bootdisk` are read for every disk, managed or not.
  passport.bootdisk = Flag(p[319]);
  if (managed) {
    passport.creator = std::move(creator);
    std::memcpy(passport.diskId.data(), p + 300, 16);
    passport.unlocked = Flag(p[316]);
    passport.autounlock = Flag(p[317]);
    passport.removable = Flag(p[318]);
    passport.recovery = Flag(p[320]);
    passport.encArea = Extent{GetU64(p + 321), GetU64(p + 329)};
    passport.encSize = GetU64(p + 344);
    passport.convRunning = Flag(p[352]);
    passport.convPolicy = p[353];
    const auto status = static_cast<std::int32_t>(GetU32(p + 356));
    // The driver's status is mapped to a Win32 error through ntdll's conversion, and then to a
    // result code.
    passport.lastError = ulo::ResultFromWin32Error(system::NtStatusToWin32Error(tracer, status));
    // Both top bits set marks an error-severity status; only then is the raw status traced next to
    // its mapping.
    if ((static_cast<std::uint32_t>(status) & 0xC0000000u) == 0xC0000000u)
      fn.ResultNote(passport.lastError) << "driver returns ulo error, which is " << ulo::trace::Code(status);
    passport.outstandIRPcnt = GetU32(p + 360);
    passport.incomingIRPcnt = GetU32(p + 364);
    passport.totalSRCount = GetU32(p + 368);
    passport.currentSRCount = GetU32(p + 372);
    passport.totalFRCount = GetU32(p + 376);
    passport.converterRunCnt = GetU32(p + 380);
  } else {
    // `removable` keeps what it had: an unmanaged disk's answer says nothing about it.
    passport.encArea = Extent{0, 0};
    passport.encSize = 0;
    passport.unlocked = 0;
    passport.autounlock = 0;
    passport.convRunning = 0;
    passport.convPolicy = 0;
    passport.recovery = 0;
    passport.outstandIRPcnt = 0;
    passport.incomingIRPcnt = 0;
    passport.totalSRCount = 0;
    passport.currentSRCount = 0;
    passport.totalFRCount = 0;
    passport.converterRunCnt = 0;
    passport.diskId = DiskId{};
    passport.creator = DiskCreatorInfo{};
    passport.lastError = 0;
  }
  return 0;
}

ulo::ResultCode ConvertIoctlToBrickMap(ulo::ITracer* tracer, Bytes answer, DiskBrickMapRecord& map) noexcept {
  ulo::trace::Operation op("fde::drivers::serialization::ConvertIoctlToBrickMap", tracer);
  // The header must be present before its size words can be read.
  ULO_FAIL_IF(op, answer.size() < kBrickMapHeaderSize, kBufferTooSmall)
      << "brick map answer too small: " << answer.size() << " byte(s), expected at least " << kBrickMapHeaderSize;
  const std::uint8_t* p = answer.data();
  const std::uint32_t sizeWord = GetU32(p);
  // The first word must equal the header size plus the data length at offset 28. The sum is
  // computed in 64 bits, so a data length near 2^32 cannot wrap. Example: a data length of 4096
  // requires a size word of kBrickMapHeaderSize + 4096.
  const std::uint64_t expected = std::uint64_t{kBrickMapHeaderSize} + GetU32(p + 28);
  ULO_FAIL_IF(op, sizeWord != expected, kUnexpected)
      << "incorrect ioctl brick map size: " << sizeWord << ", expected " << expected;
  // The size word is the driver's word; the bytes that really came back bound the read.
  ULO_FAIL_IF(op, expected > answer.size(), kUnexpected)
      << "brick map answer holds " << answer.size() << " byte(s), its size word says " << sizeWord;
  ByteVector data;
  try {
    // Only the data after the header is copied. The two checks above keep p + expected inside the
    // answer.
    data.assign(p + kBrickMapHeaderSize, p + expected);
  } catch (...) {
    return op.Fail(kOutOfMemory) << "failed to assign brick map data";
  }
  // These are the offsets SerializeUsedSpaceMapIoctl writes the disk size (16), brick size (4) and
  // sector size (8) to.
  map.params = disk_access_layer::BrickMapParams{GetU64(p + 16), GetU32(p + 4), GetU16(p + 8)};
  map.word24 = GetU32(p + 24);
  map.data = std::move(data);
  return op.Return(0);
}

ulo::ResultCode ConvertIoctlToSsoCredentials(ulo::ITracer* tracer, Bytes answer, SsoCredentials& credentials) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertIoctlToSsoCredentials", tracer);
  ULO_FAIL_IF(fn, answer.size() < kSsoCredentialsSize, kBufferTooSmall)
      << "SSO credentials answer too small: " << answer.size() << " byte(s), expected " << kSsoCredentialsSize;
  const std::uint8_t* p = answer.data();
  // The SID's byte length sits at 132, after a 128-byte SID field at 4. The password's byte length
  // sits at 390, after a 256-byte field at 134. SyncPrebootPasswordWithWindowsParamsToIoctl writes
  // the same layout.
  const std::uint16_t sidSize = GetU16(p + 132);
  const std::uint16_t passwordSize = GetU16(p + 390);
  // Both lengths being zero is reported as kOperationTimeout, since the driver has already erased
  // the credentials.
  ULO_FAIL_IF(fn, sidSize == 0 && passwordSize == 0, ulo::result::kOperationTimeout) << "SSO Credentials seems already self-erased!";
  // Each length is bounded by its own field, so both copies stay inside the fixed layout.
  ULO_FAIL_IF(fn, sidSize > 128 || passwordSize > 256, kUnexpected)
      << "SSO credentials sizes beyond their fields, SID: " << sidSize << ", password: " << passwordSize;
  try {
    credentials.userSid.assign(p + 4, p + 4 + sidSize);
  } catch (...) {
    return fn.Fail(kOutOfMemory) << "failed to assign user SID, size: " << sidSize;
  }
  SecureText16 password;
  // The password length is in bytes, and each byte pair becomes one UTF-16 unit. An odd final byte
  // is dropped: 10 bytes give 5 units, and 11 bytes also give 5.
  for (std::size_t i = 0; i + 1 < passwordSize; i += 2) {
    if (const ulo::ResultCode rc = password.append(static_cast<char16_t>(GetU16(p + 134 + i))); ulo::Failed(rc))
      return fn.Fail(rc) << "failed to assign user password";
  }
  credentials.password = std::move(password);
  return 0;
}

ulo::ResultCode ConvertIoctlToMasterKeyInfo(ulo::ITracer* tracer, Bytes answer, DiskMasterKeyInfo& info) noexcept {
  ulo::trace::Operation op("fde::drivers::serialization::ConvertIoctlToMasterKeyInfo", tracer, ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, answer.size() < kMasterKeyInfoSize, kBufferTooSmall)
      << "master key answer too small: " << answer.size() << " byte(s), expected " << kMasterKeyInfoSize;
  const std::uint8_t* p = answer.data();
  // The key id's byte length sits at 132, after a 128-byte field at 4. The key data's byte length
  // sits at 262, after a 128-byte field at 134.
  const std::uint16_t keyIdSize = GetU16(p + 132);
  const std::uint16_t keyDataSize = GetU16(p + 262);
  // Bounding both lengths by their 128-byte fields keeps the two copies below inside the layout.
  ULO_FAIL_IF(op, keyIdSize > 128 || keyDataSize > 128, kUnexpected)
      << "master key sizes beyond their fields, key id: " << keyIdSize << ", key data: " << keyDataSize;
  SecureByteVector keyData;
  ULO_RETURN_IF_FAILED(op, keyData.append(p + 134, p + 134 + keyDataSize)) << "failed to assign key data";
  info.keyData = std::move(keyData);
  try {
    info.keyId.assign(p + 4, p + 4 + keyIdSize);
  } catch (...) {
    return op.Fail(kOutOfMemory) << "failed to assign key id";
  }
  return op.Return(0);
}

ulo::ResultCode ConvertIoctlToMaintenanceFlag(ulo::ITracer* tracer, Bytes answer, ulo_px::string16_t& ownerKey,
                                              bool& set) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertIoctlToMaintenanceFlag", tracer);
  // The outputs are reset first, so every return, failures included, reports no owner unless the
  // key was fully read.
  ownerKey = ulo_px::string16_t();
  set = false;
  ULO_FAIL_IF(fn, answer.size() < kMaintenanceFlagHeaderSize, kBufferTooSmall)
      << "buffer too small to hold FDE_MAINTENANCE_FLAG data";
  const std::uint8_t* p = answer.data();
  const std::uint32_t keySize = GetU32(p + 4);
  // A key size of zero means the flag is not set. This is success with `set` false, not an error.
  if (keySize == 0) {
    fn.Failed(0, ulo::trace_level::kInfo) << "maintenance flag is not set";
    return 0;
  }
  // The key is UTF-16, so its byte size must be even.
  ULO_FAIL_IF(fn, keySize % 2 != 0, kBrokenContract)
      << "Contract for a key format is broken. Binary size of the key is not even.";
  // keySize is compared with the bytes after the header, so no sum can overflow. The length check
  // above keeps the subtraction from wrapping.
  ULO_FAIL_IF(fn, keySize > answer.size() - kMaintenanceFlagHeaderSize, kBufferTooSmall)
      << "FDE_MAINTENANCE_FLAG key of " << keySize << " byte(s) exceeds the answer of " << answer.size() << " byte(s)";
  // The key's last unit must be zero. Example: keySize 6 holds two characters, then a zero unit in
  // the key's last two bytes.
  ULO_FAIL_IF(fn, GetU16(p + kMaintenanceFlagHeaderSize + keySize - 2) != 0, kBrokenContract)
      << "Contract for a key format is broken. Key string is not null-terminated.";
  ulo_px::string16_t key;
  // keySize / 2 units are copied, minus the terminator; with keySize 6 the loop runs for i = 0 and
  // 1.
  for (std::uint32_t i = 0; i + 1 < keySize / 2; ++i)
    if (const ulo::ResultCode rc = key.append(static_cast<char16_t>(GetU16(p + 8 + 2 * i))); ulo::Failed(rc))
      return fn.Fail(rc) << "failed to assign owner key";
  if (key.units().empty())
    if (const ulo::ResultCode rc = key.append(0, u'\0'); ulo::Failed(rc)) return fn.Fail(rc);
  ownerKey = std::move(key);
  set = true;
  return 0;
}

ulo::ResultCode ConvertUnencryptedAreasToIoctl(ulo::ITracer* tracer, const metadata::UnencryptedAreas& areas,
                                               ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertUnencryptedAreasToIoctl", tracer);
  std::vector<std::uint8_t> records;
  ULO_RETURN_IF_FAILED(fn, areas.Serialize(&records)) << "failed to serialize unencrypted areas";
  // The buffer is a 4-byte total-size word followed by the serialized records; 20 bytes of records
  // give a total of 24.
  const std::uint64_t total = std::uint64_t{records.size()} + 4;
  ULO_FAIL_IF(fn, total >= 0xFFFFFFFFu, kOutOfSpace)
      << "FDE_UNENCRYPTED_AREAS requires " << total << " byte(s) which is beyond the supported limit.";
  ULO_FAIL_IF(fn, !ZeroFilled(out, total), kOutOfMemory) << "failed to allocate FDE_UNENCRYPTED_AREAS";
  PutU32(out.data(), static_cast<std::uint32_t>(total));
  if (!records.empty()) std::memcpy(out.data() + 4, records.data(), records.size());
  return 0;
}

ulo::ResultCode ConvertRecoveryUnlockParamsToIoctl(ulo::ITracer* tracer, const RecoveryUnlockParams& params,
                                                   ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertRecoveryUnlockParamsToIoctl", tracer);
  ByteVector areas;
  ULO_RETURN_IF_FAILED(fn, ConvertUnencryptedAreasToIoctl(tracer, params.areas, areas))
      << "failed to serialize unencrypted areas";
  // A missing brick map, or one without a data buffer, adds zero bytes.
  const streams::IAlignedBuffer* map = params.brickMap ? params.brickMap->GetDataBuffer() : nullptr;
  const std::uint64_t a = areas.size();
  const std::uint64_t n = map != nullptr ? map->size() : 0;
  const std::uint64_t k = params.trailing.size();
  // Layout: a 48-byte header, then the areas blob (a bytes), the brick map (n) and the trailing
  // bytes (k). Example: a = 24, n = 4096, k = 0 gives total 4168, with the map at offset 72 and
  // the empty trailing part at 4168.
  const std::uint64_t total = 48 + a + n + k;
  // Every size and offset travels as a u32: a request that does not fit is refused rather
  // than sent with wrapped fields.
  ULO_FAIL_IF(fn, total > 0xFFFFFFFFu, kOutOfSpace)
      << "FDE_RECOVERY_UNLOCK requires " << total << " byte(s) which is beyond the supported limit.";
  ULO_FAIL_IF(fn, !ZeroFilled(out, total), kOutOfMemory) << "failed to allocate FDE_RECOVERY_UNLOCK";
  std::uint8_t* p = out.data();
  PutU32(p, static_cast<std::uint32_t>(total));
  PutU32(p + 4, params.leading);
  PutU64(p + 8, params.first);
  PutU64(p + 16, params.second);
  PutU32(p + 24, params.third);
  PutU16(p + 28, params.fourth);
  // The header gives each later part's size and offset: the map's at 32 and 36, the trailing
  // bytes' at 40 and 44. The areas blob always starts at 48 and carries its own size word.
  PutU32(p + 32, static_cast<std::uint32_t>(n));
  PutU32(p + 36, static_cast<std::uint32_t>(48 + a));
  PutU32(p + 40, static_cast<std::uint32_t>(k));
  PutU32(p + 44, static_cast<std::uint32_t>(48 + a + n));
  // The areas blob always holds at least its 4-byte size word, so it is copied without a size
  // check.
  std::memcpy(p + 48, areas.data(), a);
  if (n != 0) std::memcpy(p + 48 + a, map->data(), n);
  if (k != 0) std::memcpy(p + 48 + a + n, params.trailing.data(), k);
  return 0;
}

ulo::ResultCode ConvertRecoveryUnlock2ParamsToIoctl(ulo::ITracer* tracer, const ByteVector& key,
                                                    ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertRecoveryUnlock2ParamsToIoctl", tracer);
  // The layout is an 8-byte header of total size and key size, then the key; a 32-byte key gives a
  // total of 40.
  const std::uint64_t total = std::uint64_t{key.size()} + 8;
  ULO_FAIL_IF(fn, total > 0xFFFFFFFFu, kOutOfSpace)
      << "FDE_RECOVERY_UNLOCK2 size calculation overflowed, key size: " << key.size();
  ByteVector buffer;
  ULO_FAIL_IF(fn, !ZeroFilled(buffer, total), kOutOfMemory) << "failed to allocate FDE_RECOVERY_UNLOCK2";
  PutU32(buffer.data(), static_cast<std::uint32_t>(total));
  PutU32(buffer.data() + 4, static_cast<std::uint32_t>(key.size()));
  if (!key.empty()) std::memcpy(buffer.data() + 8, key.data(), key.size());
  // The buffer is built locally and moved into `out` only on success, so a failure leaves `out` as
  // it was.
  out = std::move(buffer);
  return 0;
}

ulo::ResultCode ConvertDiskEncryptionParamsToIoctl(ulo::ITracer* tracer, const DiskEncryptionParams& params,
                                                   ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertDiskEncryptionParamsToIoctl", tracer);
  const std::uint64_t s1 = params.range1.size(), s2 = params.range2.size(), s3 = params.range3.size();
  // The 36-byte header holds the total at 0, 16 bytes at 4, a flag byte at 20, then the sizes of
  // range 1, range 3 and range 2 at 24, 28 and 32.
  const std::uint64_t total = 36 + s1 + s2 + s3;
  ULO_FAIL_IF(fn, total > 0xFFFFFFFFu, kOutOfSpace)
      << "start encryption request requires " << total << " byte(s) which is beyond the supported limit.";
  ULO_FAIL_IF(fn, !ZeroFilled(out, total), kOutOfMemory) << "failed to allocate start encryption request";
  std::uint8_t* p = out.data();
  PutU32(p, static_cast<std::uint32_t>(total));
  std::memcpy(p + 4, params.leading.data(), 16);
  p[20] = params.flag;
  PutU32(p + 24, static_cast<std::uint32_t>(s1));
  PutU32(p + 28, static_cast<std::uint32_t>(s3));
  PutU32(p + 32, static_cast<std::uint32_t>(s2));
  // Ranges 2 and 3 change places in the buffer.
  if (s1 != 0) std::memcpy(p + 36, params.range1.data(), s1);
  // Example: sizes 8, 4 and 2 for ranges 1, 2 and 3 place range 1 at 36, range 3 at 44 and range 2
  // at 46, for a total of 50.
  if (s3 != 0) std::memcpy(p + 36 + s1, params.range3.data(), s3);
  if (s2 != 0) std::memcpy(p + 36 + s1 + s3, params.range2.data(), s2);
  return 0;
}

ulo::ResultCode ConvertMaintenanceFlagParamsToIoctl(ulo::ITracer* tracer, std::uint32_t value,
                                                    ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertMaintenanceFlagParamsToIoctl", tracer);
  // The key comes from OwnerKey, read once per process, so every flag request from this process
  // names the same owner.
  const ulo_px::string16_t& key = OwnerKey();
  // The byte size counts a zero terminator unit, which the zero fill supplies. A 10-unit key gives
  // keySize 22 and a 34-byte buffer.
  const std::uint32_t keySize = static_cast<std::uint32_t>(2 * (key.size() + 1));
  out.clear();
  ULO_FAIL_IF(fn, !ZeroFilled(out, 12 + keySize), kOutOfMemory) << "failed to allocate FDE_MAINTENANCE_FLAG";
  PutU32(out.data(), 12 + keySize);
  PutU32(out.data() + 4, value);
  PutU32(out.data() + 8, keySize);
  for (std::size_t i = 0; i < key.size(); ++i) PutU16(out.data() + 12 + 2 * i, key.data()[i]);
  return 0;
}

ulo::ResultCode SyncPrebootPasswordWithWindowsParamsToIoctl(ulo::ITracer* tracer, std::span<const std::uint8_t> userSid,
                                                            const ulo_px::string16_t& newWindowsPassword,
                                                            SecureByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::SyncPrebootPasswordWithWindowsParamsToIoctl", tracer);
  // Both inputs are bounded by their fields: at most 128 SID bytes and 128 password units (256
  // bytes).
  ULO_FAIL_IF(fn, userSid.empty() || userSid.size() > 128, kInvalidArgument) << "bad size of userSid";
  ULO_FAIL_IF(fn, newWindowsPassword.empty() || newWindowsPassword.size() > 128, kInvalidArgument)
      << "bad size of newWindowsPassword";
  ULO_RETURN_IF_FAILED(fn, ZeroFilled(out, kSsoCredentialsSize)) << "failed to extend SecureBlob of ioctlParams.";
  // Fields are written in the layout ConvertIoctlToSsoCredentials reads: the SID at 4 with its
  // byte length at 132, the password units at 134 with their byte length at 390.
  std::uint8_t* p = out.begin();
  PutU32(p, kSsoCredentialsSize);
  std::memcpy(p + 4, userSid.data(), userSid.size());
  PutU16(p + 132, static_cast<std::uint32_t>(userSid.size()));
  for (std::size_t i = 0; i < newWindowsPassword.size(); ++i) PutU16(p + 134 + 2 * i, newWindowsPassword.data()[i]);
  PutU16(p + 390, static_cast<std::uint32_t>(2 * newWindowsPassword.size()));
  return 0;
}

ulo::ResultCode PrepareGetEncryptedDiskIoctl(ulo::ITracer* tracer, std::uint32_t driverVersion,
                                             ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::PrepareGetEncryptedDiskIoctl", tracer);
  // Version 0 drivers take an 8-byte request and answer with a 32-bit count. Later versions use 12
  // bytes and a 64-bit count, read by ConvertIoctlToEncryptedDisksInfo.
  const std::uint32_t size = driverVersion == 0 ? 8 : 12;
  ULO_FAIL_IF(fn, !ZeroFilled(out, size), kOutOfMemory) << "failed to allocate encrypted disks request";
  PutU32(out.data(), size);
  return 0;
}

ulo::ResultCode ConvertIoctlToEncryptedDisksInfo(ulo::ITracer* tracer, std::uint32_t driverVersion, Bytes answer,
                                                 std::uint64_t& disks) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertIoctlToEncryptedDisksInfo", tracer);
  const std::size_t size = driverVersion == 0 ? 8 : 12;
  ULO_FAIL_IF(fn, answer.size() < size, kBufferTooSmall)
      << "encrypted disks answer too small: " << answer.size() << " byte(s), expected " << size;
  // The count is at offset 4 in both layouts, and the version decides its width.
  disks = driverVersion == 0 ? GetU32(answer.data() + 4) : GetU64(answer.data() + 4);
  return 0;
}

ulo::ResultCode ConvertIoctlToEnumeratedDiskList(ulo::ITracer* tracer, Bytes answer,
                                                 std::vector<std::uint64_t>& runtimeIds,
                                                 std::uint32_t& diskTotal) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::ConvertIoctlToEnumeratedDiskList", tracer);
  // The header holds the size word at 0, the driver's total disk count at 4 and this answer's id
  // count at 8. The 8-byte ids follow from kEnumeratedDisksHeaderSize.
  ULO_FAIL_IF(fn, answer.size() < kEnumeratedDisksHeaderSize, kInvalidArgument)
      << "incorrect input buffer size: " << answer.size() << ", expected at least " << kEnumeratedDisksHeaderSize
      << " bytes";
  const std::uint8_t* p = answer.data();
  const std::uint32_t sizeWord = GetU32(p);
  ULO_FAIL_IF(fn, sizeWord > answer.size(), kInvalidArgument)
      << "incorrect answer size: " << sizeWord << ", expected " << answer.size() << " bytes";
  // A size word below the header would make the entry count wrap.
  ULO_FAIL_IF(fn, sizeWord < kEnumeratedDisksHeaderSize, kInvalidArgument)
      << "incorrect answer size: " << sizeWord << ", expected at least " << kEnumeratedDisksHeaderSize << " bytes";
  // The entry count comes from the size word, not from the answer's length, and a tail shorter
  // than 8 bytes is ignored. Example: a size word of header + 80 gives 10 ids, and the count word
  // must then be 10.
  const std::uint32_t count = (sizeWord - kEnumeratedDisksHeaderSize) / 8;
  const std::uint32_t countWord = GetU32(p + 8);
  ULO_FAIL_IF(fn, countWord != count, kInvalidArgument)
      << "incorrect assigned disk count: " << countWord << ", expected " << count;
  std::vector<std::uint64_t> ids;
  try {
    ids.reserve(count);
  } catch (...) {
    return fn.Fail(kOutOfMemory) << "failed to allocate runtime id list";
  }
  for (std::uint32_t i = 0; i < count; ++i) ids.push_back(GetU64(p + kEnumeratedDisksHeaderSize + 8 * i));
  runtimeIds = std::move(ids);
  // The total can be larger than the number of ids returned; EnumerateDisks uses it to size a
  // second request.
  diskTotal = GetU32(p + 4);
  return 0;
}

ulo::ResultCode SerializeUsedSpaceMapIoctl(ulo::ITracer* tracer, const disk_access_layer::IBrickMap& usedSpace,
                                           ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::SerializeUsedSpaceMapIoctl", tracer);
  const streams::IAlignedBuffer* buffer = usedSpace.GetDataBuffer();
  // A map without a data buffer is sent as a header alone, with a data length of 0.
  const std::uint32_t n = buffer != nullptr ? buffer->size() : 0;
  const std::uint64_t total = std::uint64_t{kBrickMapHeaderSize} + n;
  ULO_FAIL_IF(fn, total > 0xFFFFFFFFu, kOutOfSpace)
      << "used-space map requires " << total << " byte(s) which is beyond the supported limit.";
  ULO_FAIL_IF(fn, !ZeroFilled(out, total), kOutOfMemory) << "failed to allocate used-space map request";
  const disk_access_layer::BrickMapParams params = usedSpace.GetParams();
  std::uint8_t* p = out.data();
  // These are the offsets ConvertIoctlToBrickMap reads: total at 0, brick size at 4, sector size
  // at 8, disk size at 16 and data length at 28. Bytes 24 to 27 stay zero here.
  PutU32(p, static_cast<std::uint32_t>(total));
  PutU32(p + 4, params.brickSize);
  PutU16(p + 8, params.sectorSize);
  PutU64(p + 16, params.diskSize);
  PutU32(p + 28, n);
  if (n != 0) std::memcpy(p + kBrickMapHeaderSize, buffer->data(), n);
  return 0;
}

ulo::ResultCode SerializeDefragProtectionIoctl(ulo::ITracer* tracer, const ulo_px::string16_t& kernelFileName,
                                               std::uint16_t operation, SecureByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::serialization::SerializeDefragProtectionIoctl", tracer);
  // The name may use at most 256 UTF-16 units, filling the 512-byte field from 4 to 516. Its byte
  // length goes to 516 and the operation to 518.
  ULO_FAIL_IF(fn, kernelFileName.size() > 256, kInvalidArgument) << "bad size of kernelFileName";
  SecureByteVector buffer;
  ULO_RETURN_IF_FAILED(fn, ZeroFilled(buffer, kDefragProtectionSize)) << "failed to extend SecureBlob of ioctlParams.";
  std::uint8_t* p = buffer.begin();
  PutU32(p, kDefragProtectionSize);
  for (std::size_t i = 0; i < kernelFileName.size(); ++i) PutU16(p + 4 + 2 * i, kernelFileName.data()[i]);
  PutU16(p + 516, static_cast<std::uint32_t>(2 * kernelFileName.size()));
  PutU16(p + 518, operation);
  // The buffer is moved into `out` only after it is fully written, so a failed fill leaves `out`
  // as it was.
  out = std::move(buffer);
  return 0;
}

}  // namespace fde::drivers::serialization
