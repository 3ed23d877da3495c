#pragma once
// Wrapping and unwrapping under an external key: its 32 bytes of material are the
// wrapping key as they are. Blobs carry no custom data.

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/random_generator.h"
#include "auth/core/common/system_utils.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::credentials {

class ExternalKeyHandler {
 public:
  static ulo::ResultCode EncryptKey(const UserKey& credentialKey, const ExternalKey& externalKey,
                                    RandomGenerator& randomGenerator, facade::ISystemUtils* systemUtils,
                                    EncryptedKey& encryptedKey) noexcept;
  static ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, const ExternalKey& externalKey,
                                    UserKey& key) noexcept;
  static ulo::ResultCode DecryptMaterial(const ByteVector& blob, const ExternalKey& externalKey,
                                         SecureByteVector& material) noexcept;
  // Material and key id from one unwrap; the id is not checked here.
  static ulo::ResultCode DecryptMaterialAndId(const ByteVector& blob, const ExternalKey& externalKey,
                                              SecureByteVector& material, ByteVector& keyId) noexcept;
};

}  // namespace fde::auth::core::credentials
