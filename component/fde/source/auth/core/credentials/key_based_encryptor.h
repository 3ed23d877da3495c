#pragma once
// Encryptors of secrets that come down to one 32-byte key: the key wraps both keys of a
// blob through the security helper. The password-based encryptor derives its key from
// the password and the blob's salt; the external-key-based one takes the external key's
// material as it is.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/credentials/encryptor.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::credentials {

class KeyBasedEncryptor : public IEncryptor {
 public:
  KeyBasedEncryptor() noexcept = default;
  KeyBasedEncryptor(const KeyBasedEncryptor&) = delete;
  KeyBasedEncryptor& operator=(const KeyBasedEncryptor&) = delete;
  ~KeyBasedEncryptor() = default;  // the key is wiped as it is freed

  // A copy of a key of exactly 32 bytes replaces the held one; anything else is
  // 0x80000046 with the encryptor unchanged.
  ulo::ResultCode Init(const SecureByteVector& key) noexcept;

  bool IsValid() const noexcept override;
  ulo::ResultCode EncryptCredentialServiceKey(const SecureByteVector& sscdKey, ByteVector& wrapped) noexcept override;
  ulo::ResultCode DecryptCredentialServiceKey(const ByteVector& wrapped, SecureByteVector& sscdKey) noexcept override;
  ulo::ResultCode EncryptUserKey(const SecureByteVector& userKey, ByteVector& wrapped) noexcept override;
  ulo::ResultCode DecryptUserKey(const ByteVector& wrapped, SecureByteVector& userKey) noexcept override;

 private:
  SecureByteVector key_;
};

class PasswordBasedEncryptor final : public KeyBasedEncryptor {
 public:
  static constexpr std::uint32_t kIterations = 10000;
  static constexpr std::size_t kKeySize = 32;

  // The key derived by PBKDF2 (HMAC-SHA-256) from the password's bytes and the salt; an
  // empty password is valid, an empty salt is 0x80000046 "Salt is empty!".
  ulo::ResultCode Init(const SecureByteVector& passwordBytes, const ByteVector& salt) noexcept;
  std::uint32_t GetWrappingType() const noexcept override;
};

class ExternalKeyBasedEncryptor final : public KeyBasedEncryptor {
 public:
  // The external key's material is the key; its id and metadata are not used.
  ulo::ResultCode Init(const ExternalKey& externalKey) noexcept;
  std::uint32_t GetWrappingType() const noexcept override;
};

}  // namespace fde::auth::core::credentials
