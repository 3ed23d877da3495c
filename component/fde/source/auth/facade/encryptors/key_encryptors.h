#pragma once
// The four key encryptors, one per credential kind. Each holds one credential secret, checks
// its arguments, converts the facade records into the core's and lets the core's credential
// key encryptor or decryptor of its kind do the wrapping; the token kind goes through the
// facade token. Outputs are written only by the last step.

#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/key_encryptor.h"

namespace fde::auth::facade {

class ExternalKeyEncryptor final : public IKeyEncryptor {
 public:
  static ulo::ResultCode Create(std::unique_ptr<ExternalKeyEncryptor>& out) noexcept;
  // The external key must be valid (32 bytes of material); it is copied.
  ulo::ResultCode Init(const Key& externalKey, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode EncryptKey(const DrbgParams& params, const Key& key, EncryptedKey& encryptedKey) noexcept override;
  ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, Key& key) noexcept override;

 private:
  Key externalKey_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

class TokenEncryptor final : public IKeyEncryptor {
 public:
  static ulo::ResultCode Create(std::unique_ptr<TokenEncryptor>& out) noexcept;
  // The token must hold a key with this identifier now (so it must be unlocked).
  ulo::ResultCode Init(const ByteVector& keyIdentifier, const TokenPtr& token) noexcept;
  // 0x8000006B before Init; otherwise the token's own codes.
  ulo::ResultCode EncryptKey(const DrbgParams& params, const Key& key, EncryptedKey& encryptedKey) noexcept override;
  ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, Key& key) noexcept override;

 private:
  TokenPtr token_;
  ByteVector keyIdentifier_;
};

// Wraps only: a key wrapped for a certificate is opened by the certificate's private key,
// which this system never holds.
class CertificateEncryptor final : public IKeyEncryptor {
 public:
  static ulo::ResultCode Create(std::unique_ptr<CertificateEncryptor>& out) noexcept;
  // A DER certificate; its public key and credential id are read here.
  ulo::ResultCode Init(const ByteVector& certificate, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode EncryptKey(const DrbgParams& params, const Key& key, EncryptedKey& encryptedKey) noexcept override;
  // Always 0x80000042.
  ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, Key& key) noexcept override;

 private:
  ByteVector certificate_;
  ByteVector credentialId_;
  ByteVector publicKey_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

class PasswordEncryptor final : public IKeyEncryptor {
 public:
  static ulo::ResultCode Create(std::unique_ptr<PasswordEncryptor>& out) noexcept;
  // The password (NUL-terminated UTF-16, possibly empty) is copied, never judged.
  ulo::ResultCode Init(const core::SecureText16& password, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode EncryptKey(const DrbgParams& params, const Key& key, EncryptedKey& encryptedKey) noexcept override;
  ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, Key& key) noexcept override;

 private:
  core::SecureText16 password_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

struct DefaultExternalKeyEncryptorCreator {
  static ulo::ResultCode Create(const Key& externalKey, const std::shared_ptr<ISystemUtils>& systemUtils,
                                KeyEncryptorPtr& out) noexcept;
};
struct DefaultTokenEncryptorCreator {
  static ulo::ResultCode Create(const ByteVector& keyIdentifier, const TokenPtr& token, KeyEncryptorPtr& out) noexcept;
};
struct DefaultCertificateEncryptorCreator {
  static ulo::ResultCode Create(const ByteVector& certificate, const std::shared_ptr<ISystemUtils>& systemUtils,
                                KeyEncryptorPtr& out) noexcept;
};
struct DefaultPasswordEncryptorCreator {
  static ulo::ResultCode Create(const core::SecureText16& password, const std::shared_ptr<ISystemUtils>& systemUtils,
                                KeyEncryptorPtr& out) noexcept;
};

}  // namespace fde::auth::facade
