#pragma once
// Wrapping and unwrapping by a token: both keys of a blob go through the token's key hive
// under the key named by the token key id (a key handle of that hive). Blobs carry no
// custom data.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/random_generator.h"
#include "auth/core/common/system_utils.h"
#include "auth/core/credentials/encryptor.h"
#include "auth/facade/token/token_interfaces.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::credentials {

// Borrows the key hive and the key id from its caller for one operation.
class TokenEncryptor final : public IEncryptor {
 public:
  TokenEncryptor(fde::token::IKeyHive* keyHive, const ByteVector* keyId) noexcept : keyHive_(keyHive), keyId_(keyId) {}

  std::uint32_t GetWrappingType() const noexcept override;
  // A key hive and a key id that is not empty.
  bool IsValid() const noexcept override;
  ulo::ResultCode EncryptCredentialServiceKey(const SecureByteVector& sscdKey, ByteVector& wrapped) noexcept override;
  ulo::ResultCode DecryptCredentialServiceKey(const ByteVector& wrapped, SecureByteVector& sscdKey) noexcept override;
  ulo::ResultCode EncryptUserKey(const SecureByteVector& userKey, ByteVector& wrapped) noexcept override;
  ulo::ResultCode DecryptUserKey(const ByteVector& wrapped, SecureByteVector& userKey) noexcept override;

  // One call of the key hive with the parameter word 2; an empty key id is 0x80000046
  // "Key Id is invalid!" without a call.
  ulo::ResultCode Encrypt(const SecureByteVector& plaintext, ByteVector& ciphertext) noexcept;
  ulo::ResultCode Decrypt(const ByteVector& ciphertext, SecureByteVector& plaintext) noexcept;

 private:
  fde::token::IKeyHive* keyHive_;
  const ByteVector* keyId_;
};

class TokenHandler {
 public:
  static ulo::ResultCode EncryptKey(const UserKey& credentialKey, fde::token::IKeyHive* keyHive,
                                    const ByteVector& keyId, RandomGenerator& randomGenerator,
                                    facade::ISystemUtils* systemUtils, EncryptedKey& encryptedKey) noexcept;
  static ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, fde::token::IKeyHive* keyHive,
                                    const ByteVector& keyId, UserKey& key) noexcept;
  static ulo::ResultCode DecryptMaterial(const ByteVector& blob, fde::token::IKeyHive* keyHive, const ByteVector& keyId,
                                         SecureByteVector& material) noexcept;
  // Material and key id from one pass through the token; the id is not checked here.
  static ulo::ResultCode DecryptMaterialAndId(const ByteVector& blob, fde::token::IKeyHive* keyHive,
                                              const ByteVector& keyId, SecureByteVector& material,
                                              ByteVector& decryptedKeyId) noexcept;
};

}  // namespace fde::auth::core::credentials
