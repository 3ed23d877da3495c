#pragma once
// The workers behind the random generator: each takes the generator's DRBG (used, not
// owned) and draws one item.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"
#include "crypto/drbg.h"

namespace fde::auth::core {

class InternalKeyAssistant {
 public:
  // 16 fresh bytes each. The output is replaced whether or not the draw succeeded, so a
  // failed request leaves it empty.
  static ulo::ResultCode GenerateEncryptedKeySensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateCredentialSensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateKeyStorageSensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateDeviceSensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;
  static ulo::ResultCode GenerateAccountSensitiveDataIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept;

  // `size` fresh bytes; size 0 returns 0 and leaves the output alone. Replaced only on success.
  static ulo::ResultCode GenerateSeed(std::uint32_t size, fde::crypto::Drbg& drbg, SecureByteVector& seed) noexcept;
};

}  // namespace fde::auth::core
