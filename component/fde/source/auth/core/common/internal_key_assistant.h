#pragma once
// The workers behind the random generator: each takes the generator's DRBG (used, not
// owned) and draws one item. Key identifiers are 16 bytes:
//
//   0  year, big-endian (2)      5  minute              9  six DRBG bytes
//   2  month, January = 0        6  second             15  'E' for an encrypted key's own
//   3  day                       7  millisecond,            identifier, 'P' for every
//   4  hour                         big-endian (2)          generated key
//
// The clock is read before anything is drawn, and a key's identifier is drawn before
// its material, so the DRBG stream of a failed request is predictable.

#include <cstdint>
#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/system_utils.h"
#include "component/ulo/result/result_code.h"
#include "crypto/drbg.h"

namespace fde::auth::core {

class InternalKeyAssistant {
 public:
  using SystemUtilsPtr = std::shared_ptr<facade::ISystemUtils>;

  // Key identifier ending in 'E'. Replaced only on success.
  static ulo::ResultCode GenerateEncryptedKeyId(fde::crypto::Drbg& drbg, ByteVector& id,
                                                const SystemUtilsPtr& systemUtils) noexcept;

  // A fresh 'P' identifier and key material made by the module for AES-256: 32 bytes in
  // mode 1 (user, master, service data key), 64 bytes in mode 6 (data encryption key).
  // The record is replaced only on success, its metadata reset.
  static ulo::ResultCode GenerateUserKey(fde::crypto::Drbg& drbg, DataEncryptionKey& key,
                                         const SystemUtilsPtr& systemUtils) noexcept;
  static ulo::ResultCode GenerateMasterKey(fde::crypto::Drbg& drbg, MasterKey& key,
                                           const SystemUtilsPtr& systemUtils) noexcept;
  static ulo::ResultCode GenerateDataEncryptionKey(fde::crypto::Drbg& drbg, DataEncryptionKey& key,
                                                   const SystemUtilsPtr& systemUtils) noexcept;
  static ulo::ResultCode GenerateServiceDataKey(fde::crypto::Drbg& drbg, ServiceDataKey& key,
                                                const SystemUtilsPtr& systemUtils) noexcept;
  // 32 bytes of mode-1 key material without identifier. Replaced only on success.
  static ulo::ResultCode GenerateServiceCredentialDataKeyMaterial(fde::crypto::Drbg& drbg,
                                                                  SecureByteVector& material) noexcept;

  // 16 fresh bytes each. The output is replaced whether or not the draw succeeded, so a
  // failed request leaves it empty.
  static ulo::ResultCode GenerateSscdIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateEncryptedKeySensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateCredentialSensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateKeyStorageSensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateDeviceSensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateAccountSensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;

  // 32 fresh bytes. Replaced only on success.
  static ulo::ResultCode GenerateSalt(fde::crypto::Drbg& drbg, ByteVector& salt) noexcept;

  // `size` fresh bytes of seeding material for a next DRBG: at least 64 bytes of entropy,
  // at least 4 of personalization (0x80000046 below). Replaced only on success.
  static ulo::ResultCode GenerateDrbgEntropy(std::uint32_t size, fde::crypto::Drbg& drbg,
                                             SecureByteVector& entropy) noexcept;
  static ulo::ResultCode GenerateDrbgPersonalizatoin(std::uint32_t size, fde::crypto::Drbg& drbg,
                                                     SecureByteVector& personalization) noexcept;

  // `size` fresh bytes; size 0 returns 0 and leaves the output alone. Replaced only on success.
  static ulo::ResultCode GenerateSeed(std::uint32_t size, fde::crypto::Drbg& drbg, SecureByteVector& seed) noexcept;
};

}  // namespace fde::auth::core
