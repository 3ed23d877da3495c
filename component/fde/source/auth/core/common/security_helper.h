#pragma once
// One encrypt/decrypt pair for each kind of protected data of the key chain, and the
// identifier hashers and data signing. Stateless: every call owns its module context.
//
//   sensitive sections (device, account, credential, encrypted key, key storage)
//       under the 32-byte service data key, section form, fresh 16-byte IV per save
//   DEK (64), service data key (32), DRBG parameters (multiple of 32)
//       under the master key, wrapping form
//   master key (32) under a user key; user key and Sscd key (32) under a credential
//       encryptor's key; verification auxiliary data under the Sscd key (section form)
//
// A wrong key or data size fails with 0x80000046 before anything is created; module
// failures pass through. Outputs are untouched on failure, except the wraps that go
// through EncryptKey (DEK, service key, Sscd key, master key, user key), whose output is
// left empty when the module fails.

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"

namespace fde::auth::core {

class SecurityHelper {
 public:
  using ByteRange = fde::crypto::ByteRange;

  // Sensitive sections: key, 16-byte IV, section.
  static ulo::ResultCode EncryptDeviceSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                    ByteRange plaintext, ByteVector& ciphertext) noexcept;
  static ulo::ResultCode DecryptDeviceSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                    ByteRange ciphertext, SecureByteVector& plaintext) noexcept;
  static ulo::ResultCode EncryptAccountSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                     ByteRange plaintext, ByteVector& ciphertext) noexcept;
  static ulo::ResultCode DecryptAccountSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                     ByteRange ciphertext, SecureByteVector& plaintext) noexcept;
  static ulo::ResultCode EncryptCredentialSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                        ByteRange plaintext, ByteVector& ciphertext) noexcept;
  static ulo::ResultCode DecryptCredentialSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                        ByteRange ciphertext, SecureByteVector& plaintext) noexcept;
  static ulo::ResultCode EncryptEncryptedKeySensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                          ByteRange plaintext, ByteVector& ciphertext) noexcept;
  static ulo::ResultCode DecryptEncryptedKeySensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                          ByteRange ciphertext, SecureByteVector& plaintext) noexcept;
  static ulo::ResultCode EncryptKeyStorageSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                        ByteRange plaintext, ByteVector& ciphertext) noexcept;
  static ulo::ResultCode DecryptKeyStorageSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                        ByteRange ciphertext, SecureByteVector& plaintext) noexcept;
  // The verification auxiliary data of a service-credential data blob, under its Sscd key.
  static ulo::ResultCode EncryptCredentialSensitiveServiceData(const SecureByteVector& sscdKey, ByteRange iv,
                                                               ByteRange plaintext, ByteVector& ciphertext) noexcept;
  static ulo::ResultCode DecryptCredentialSensitiveServiceData(const SecureByteVector& sscdKey, ByteRange iv,
                                                               ByteRange ciphertext,
                                                               SecureByteVector& plaintext) noexcept;

  // Key wrapping: wrapping key, key or data to wrap.
  static ulo::ResultCode EncryptDek(const SecureByteVector& masterKey, ByteRange dek, ByteVector& wrapped) noexcept;
  static ulo::ResultCode DecryptDek(const SecureByteVector& masterKey, ByteRange wrapped,
                                    SecureByteVector& dek) noexcept;
  static ulo::ResultCode EncryptServiceKey(const SecureByteVector& masterKey, ByteRange serviceKey,
                                           ByteVector& wrapped) noexcept;
  static ulo::ResultCode DecryptServiceKey(const SecureByteVector& masterKey, ByteRange wrapped,
                                           SecureByteVector& serviceKey) noexcept;
  // Entropy, nonce and personalization joined and padded by the caller to whole 32-byte units.
  static ulo::ResultCode EncryptDrbgParams(const SecureByteVector& masterKey, ByteRange params,
                                           ByteVector& wrapped) noexcept;
  static ulo::ResultCode DecryptDrbgParams(const SecureByteVector& masterKey, ByteRange wrapped,
                                           SecureByteVector& params) noexcept;
  static ulo::ResultCode EncryptCredentialServiceKey(const SecureByteVector& key, ByteRange sscdKey,
                                                     ByteVector& wrapped) noexcept;
  static ulo::ResultCode DecryptCredentialServiceKey(const SecureByteVector& key, ByteRange wrapped,
                                                     SecureByteVector& sscdKey) noexcept;
  static ulo::ResultCode EncryptMasterKey(const SecureByteVector& userKey, ByteRange masterKey,
                                          ByteVector& wrapped) noexcept;
  static ulo::ResultCode DecryptMasterKey(const SecureByteVector& userKey, ByteRange wrapped,
                                          SecureByteVector& masterKey) noexcept;
  static ulo::ResultCode EncryptUserKey(const SecureByteVector& key, ByteRange userKey, ByteVector& wrapped) noexcept;
  static ulo::ResultCode DecryptUserKey(const SecureByteVector& key, ByteRange wrapped,
                                        SecureByteVector& userKey) noexcept;

  // 32-byte SHA-256 digests of exactly the identifier's bytes (an empty one included); the
  // three differ only in their trace names. The output is replaced only on success.
  static ulo::ResultCode CredentialIdHasher(ByteRange credentialId, ByteVector& digest) noexcept;
  static ulo::ResultCode UserKeyIdHasher(ByteRange encryptedKeyId, ByteVector& digest) noexcept;
  static ulo::ResultCode UserIdHasher(ByteRange userId, ByteVector& digest) noexcept;

  // 32-byte HMAC-SHA-256 of `data` under a key of exactly 32 bytes.
  static ulo::ResultCode SignData(ByteRange key, ByteRange data, ByteVector& signature) noexcept;
};

}  // namespace fde::auth::core
