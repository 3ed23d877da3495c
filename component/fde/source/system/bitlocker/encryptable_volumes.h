#pragma once
// The volumes that BitLocker knows, with their conversion and protection state and their key
// protectors, read from BitLocker's WMI provider (one query, three method calls per volume).

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/itracer.h"
#include "system/com_initialization_guard.h"
#include "system/wide_text_stream.h"

namespace fde::system::bitlocker {

struct KeyProtector {
  ulo::types::wstring_t volumeKeyProtectorId;
  // 0 unknown, 1 TPM, 2 external key, 3 numerical password, 4 TPM and PIN, 5 TPM and startup
  // key, 6 TPM and PIN and startup key, 7 public key, 8 passphrase, 9 TPM certificate, 10 CNG.
  std::uint32_t keyProtectorType = 0;
};

struct EncryptableVolume {
  ulo::types::wstring_t deviceId;     // the volume GUID path WMI reports
  ulo::types::wstring_t driveLetter;  // "<NULL>" without a letter, "<Unknown>" when unreadable
  // 0 decrypted, 1 encrypted, 2 encrypting, 3 decrypting, 4 encryption paused, 5 decryption paused.
  std::uint32_t conversionStatus = 0;
  std::uint32_t protectionStatus = 0;  // 0 off, 1 on, 2 unknown
  ulo::types::vector_t<KeyProtector> keyProtectors;
};

// Appends one record per encryptable volume. A failure at a volume ends the walk: the
// volumes before it stay in `volumes`, the failing one is not added. COM must be
// initialised on the calling thread.
ulo::ResultCode GetEncryptableVolumes(ulo::ITracer* tracer, ulo::types::vector_t<EncryptableVolume>& volumes) noexcept;

// The "[BitLocker volumes]" section; nothing at all when the volumes cannot be listed.
void LogBitLockerInfo(ulo::ITracer* tracer, const ComInitializationGuard& comGuard, WideTextStream& stream) noexcept;

const char* KeyProtectorTypeName(std::uint32_t type) noexcept;

}  // namespace fde::system::bitlocker
