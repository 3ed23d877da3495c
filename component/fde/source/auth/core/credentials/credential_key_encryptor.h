#pragma once
// The entry layer of credential key wrapping: one encryptor per credential kind
// (password, external key, token, certificate) and one decryptor per kind that can
// unwrap (password, external key, token). Each holds the credential secret and hands the
// cryptography to the kind's handler. Objects are made through the factories (or the
// Create... functions behind them) and handed out as shared pointers; the free Encrypt and
// Decrypt make one object, use it once and release it.
//
// DRBG parameters given to an encryptor seed its own random generator and are taken over
// (left empty) once the encryptor was made; on failure they stay as they were.

#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/system_utils.h"
#include "auth/facade/token/token_interfaces.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

using SystemUtilsPtr = std::shared_ptr<facade::ISystemUtils>;
using TokenPtr = std::shared_ptr<fde::token::IToken>;

class ICredentialKeyEncryptor {
 public:
  virtual ~ICredentialKeyEncryptor() = default;
  // Wraps the credential key under the held secret into a new encrypted key.
  virtual ulo::ResultCode EncryptKey(const UserKey& credentialKey, EncryptedKey& encryptedKey) noexcept = 0;
};

class ICredentialKeyDecryptor {
 public:
  virtual ~ICredentialKeyDecryptor() = default;
  // The whole key record (id, material, metadata), after the blob's key id matched the
  // encrypted key's encryptedKeyId (0xA022100D otherwise).
  virtual ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, UserKey& credentialKey) noexcept = 0;
  // The key material of a service-credential data blob. Nothing proves the secret here:
  // a wrong password or external key that unwraps without error gives wrong material.
  virtual ulo::ResultCode DecryptKeyMaterial(const ByteVector& blob, SecureByteVector& material) noexcept = 0;
  // Whether the key id a blob carries is `expectedKeyId`: 0 when it is, 0xA022100D
  // "Different key id" when it is not (a wrong password or external key ends here). An
  // empty expected id proves nothing and is refused (0x80000046).
  virtual ulo::ResultCode DecryptKeyId(const ByteVector& blob, const ByteVector& expectedKeyId) noexcept = 0;
  // Material and key id from one unwrap (one password derivation, one pass through the
  // token), for callers that prove the id themselves (by its hash); nothing is checked.
  // The only way to an unchecked id. Both outputs are replaced only on success.
  virtual ulo::ResultCode DecryptKeyMaterialAndId(const ByteVector& blob, SecureByteVector& material,
                                                  ByteVector& keyId) noexcept = 0;
};

using CredentialKeyEncryptorPtr = std::shared_ptr<ICredentialKeyEncryptor>;
using CredentialKeyDecryptorPtr = std::shared_ptr<ICredentialKeyDecryptor>;

// Creation functions: a non-empty output is released first (noted); a failed creation
// leaves the output empty. 0x80000046 for a missing system utils object (checked before
// anything else), an invalid external key or a token refused by TokenHelper; 0x80000041
// or 0x8000004B when the object or its pointer cannot be allocated.
ulo::ResultCode CreatePasswordBasedCredentialKeyEncryptor(const SystemUtilsPtr& systemUtils,
                                                          const SecureText16& password, DrbgContextStruct& drbgParams,
                                                          CredentialKeyEncryptorPtr& encryptor) noexcept;
ulo::ResultCode CreateExternalKeyBasedCredentialKeyEncryptor(const SystemUtilsPtr& systemUtils,
                                                             const ExternalKey& externalKey,
                                                             DrbgContextStruct& drbgParams,
                                                             CredentialKeyEncryptorPtr& encryptor) noexcept;
ulo::ResultCode CreateTokenBasedCredentialKeyEncryptor(const SystemUtilsPtr& systemUtils, const TokenPtr& token,
                                                       const ByteVector& tokenKeyId, DrbgContextStruct& drbgParams,
                                                       CredentialKeyEncryptorPtr& encryptor) noexcept;
// `publicKey` in the crypto module's key format, as a certificate gives it.
ulo::ResultCode CreateCertificateBasedCredentialKeyEncryptor(const SystemUtilsPtr& systemUtils,
                                                             const ByteVector& publicKey, DrbgContextStruct& drbgParams,
                                                             CredentialKeyEncryptorPtr& encryptor) noexcept;
ulo::ResultCode CreatePasswordBasedCredentialKeyDecryptor(const SecureText16& password,
                                                          CredentialKeyDecryptorPtr& decryptor) noexcept;
ulo::ResultCode CreateExternalKeyBasedCredentialKeyDecryptor(const ExternalKey& externalKey,
                                                             CredentialKeyDecryptorPtr& decryptor) noexcept;
ulo::ResultCode CreateTokenBasedCredentialKeyDecryptor(const TokenPtr& token, const ByteVector& tokenKeyId,
                                                       CredentialKeyDecryptorPtr& decryptor) noexcept;

class CredentialKeyEncryptorFactory {
 public:
  static ulo::ResultCode Create(const SystemUtilsPtr& systemUtils, const SecureText16& password,
                                DrbgContextStruct& drbgParams, CredentialKeyEncryptorPtr& encryptor) noexcept;
  static ulo::ResultCode Create(const SystemUtilsPtr& systemUtils, const ExternalKey& externalKey,
                                DrbgContextStruct& drbgParams, CredentialKeyEncryptorPtr& encryptor) noexcept;
  static ulo::ResultCode Create(const SystemUtilsPtr& systemUtils, const TokenPtr& token, const ByteVector& tokenKeyId,
                                DrbgContextStruct& drbgParams, CredentialKeyEncryptorPtr& encryptor) noexcept;
  static ulo::ResultCode Create(const SystemUtilsPtr& systemUtils, const ByteVector& publicKey,
                                DrbgContextStruct& drbgParams, CredentialKeyEncryptorPtr& encryptor) noexcept;
};

// No certificate overload: keys wrapped for a certificate cannot be unwrapped here.
class CredentialKeyDecryptorFactory {
 public:
  static ulo::ResultCode Create(const SecureText16& password, CredentialKeyDecryptorPtr& decryptor) noexcept;
  static ulo::ResultCode Create(const ExternalKey& externalKey, CredentialKeyDecryptorPtr& decryptor) noexcept;
  static ulo::ResultCode Create(const TokenPtr& token, const ByteVector& tokenKeyId,
                                CredentialKeyDecryptorPtr& decryptor) noexcept;
};

class CredentialKeyEncryptor {
 public:
  static ulo::ResultCode Encrypt(const SystemUtilsPtr& systemUtils, const SecureText16& password,
                                 DrbgContextStruct& drbgParams, const UserKey& credentialKey,
                                 EncryptedKey& encryptedKey) noexcept;
  static ulo::ResultCode Encrypt(const SystemUtilsPtr& systemUtils, const ExternalKey& externalKey,
                                 DrbgContextStruct& drbgParams, const UserKey& credentialKey,
                                 EncryptedKey& encryptedKey) noexcept;
  static ulo::ResultCode Encrypt(const SystemUtilsPtr& systemUtils, const TokenPtr& token, const ByteVector& tokenKeyId,
                                 DrbgContextStruct& drbgParams, const UserKey& credentialKey,
                                 EncryptedKey& encryptedKey) noexcept;
  static ulo::ResultCode Encrypt(const SystemUtilsPtr& systemUtils, const ByteVector& publicKey,
                                 DrbgContextStruct& drbgParams, const UserKey& credentialKey,
                                 EncryptedKey& encryptedKey) noexcept;
};

class CredentialKeyDecryptor {
 public:
  static ulo::ResultCode Decrypt(const SecureText16& password, const EncryptedKey& encryptedKey,
                                 UserKey& credentialKey) noexcept;
  static ulo::ResultCode Decrypt(const ExternalKey& externalKey, const EncryptedKey& encryptedKey,
                                 UserKey& credentialKey) noexcept;
  static ulo::ResultCode Decrypt(const TokenPtr& token, const ByteVector& tokenKeyId, const EncryptedKey& encryptedKey,
                                 UserKey& credentialKey) noexcept;
};

}  // namespace fde::auth::core
