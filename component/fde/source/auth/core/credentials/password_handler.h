#pragma once
// Wrapping and unwrapping under a password. The password's bytes (its UTF-16 units high
// byte first, no terminator) and a fresh 32-byte salt derive the wrapping key; the salt
// travels in the blob as its custom data. The password and its bytes stay in secure
// storage throughout.

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/random_generator.h"
#include "auth/core/common/system_utils.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::credentials {

// The password as secure UTF-16 text (with its terminator).
class PasswordHandler {
 public:
  static ulo::ResultCode EncryptKey(const UserKey& credentialKey, const SecureText16& password,
                                    RandomGenerator& randomGenerator, facade::ISystemUtils* systemUtils,
                                    EncryptedKey& encryptedKey) noexcept;
  static ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, const SecureText16& password,
                                    UserKey& key) noexcept;
  static ulo::ResultCode DecryptMaterial(const ByteVector& blob, const SecureText16& password,
                                         SecureByteVector& material) noexcept;
  // Material and key id from one derivation; the id is not checked here.
  static ulo::ResultCode DecryptMaterialAndId(const ByteVector& blob, const SecureText16& password,
                                              SecureByteVector& material, ByteVector& keyId) noexcept;
};

// The same operations on the password's bytes.
class BinaryPasswordHandler {
 public:
  static ulo::ResultCode EncryptKey(const UserKey& credentialKey, const SecureByteVector& passwordBytes,
                                    RandomGenerator& randomGenerator, facade::ISystemUtils* systemUtils,
                                    EncryptedKey& encryptedKey) noexcept;
  static ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, const SecureByteVector& passwordBytes,
                                    UserKey& key) noexcept;
  static ulo::ResultCode DecryptMaterial(const ByteVector& blob, const SecureByteVector& passwordBytes,
                                         SecureByteVector& material) noexcept;
  static ulo::ResultCode DecryptMaterialAndId(const ByteVector& blob, const SecureByteVector& passwordBytes,
                                              SecureByteVector& material, ByteVector& keyId) noexcept;
};

}  // namespace fde::auth::core::credentials
