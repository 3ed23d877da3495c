#pragma once
// Turns a credential key into an encrypted key and back, whatever the credential secret:
// the secret stays behind an IEncryptor. The encrypted key's material is the
// service-credential data blob; its verification auxiliary data (the key's id under the
// blob's random Sscd key) proves on the way back that the secret unwrapped the right key.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/random_generator.h"
#include "auth/core/common/system_utils.h"
#include "auth/core/credentials/encryptor.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::credentials {

class Handler {
 public:
  // The blob of a 32-byte user key under the encryptor, with `customData` kept opaque
  // and `keyId` as the verification auxiliary data.
  static ulo::ResultCode EncryptMaterial(const SecureByteVector& userKey, const ByteVector& keyId,
                                         const ByteVector& customData, RandomGenerator& randomGenerator,
                                         IEncryptor& encryptor, ByteVector& blob) noexcept;
  // A new active encrypted key holding `key`: a fresh 'E' id of its own, the key's id as
  // encryptedKeyId, the blob signed with the key's material, and the material in clear.
  static ulo::ResultCode EncryptKey(const UserKey& key, const ByteVector& customData, RandomGenerator& randomGenerator,
                                    IEncryptor& encryptor, facade::ISystemUtils* systemUtils,
                                    EncryptedKey& encryptedKey) noexcept;
  // The user key of a blob; with `keyId` also the key id it carries. Only the key id
  // proves the secret: without it, any secret that unwraps without error gives a key.
  static ulo::ResultCode DecryptMaterial(const ByteVector& blob, IEncryptor& encryptor, SecureByteVector& userKey,
                                         ByteVector* keyId) noexcept;
  // The key record of an encrypted key, after its decrypted id matched encryptedKeyId
  // (0xA022100D "Different key id" otherwise).
  static ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, IEncryptor& encryptor, UserKey& key) noexcept;
  static ulo::ResultCode GetCustomData(const ByteVector& blob, ByteVector& customData) noexcept;

  // 0 when the decrypted key id is the expected one, else 0xA022100D.
  static ulo::ResultCode CheckKeyId(const ByteVector& decrypted, const ByteVector& expected) noexcept;
};

}  // namespace fde::auth::core::credentials
