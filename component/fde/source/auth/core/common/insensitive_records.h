#pragma once
// The insensitive form: what the stored authentication data holds before any key is
// known. Each record keeps its readable fields (types, statuses, 32-byte hashes of its
// identifiers, wrapped key material) and one encrypted section with its 16-byte IV that
// holds the rest.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/record_copy.h"

namespace fde::auth::core::insensitive {

struct EncryptedKey {
  std::uint32_t status = 0;
  ByteVector hashedEncryptedKeyId;
  std::uint32_t encryptedKeyWrappingType = 0;
  ByteVector encryptedKeyMaterial;
  ByteVector encryptedMasterKeyMaterial;
  ByteVector encryptedSensitiveData;
  ByteVector encryptedSensitiveDataIv;
  // Filled only from data of format 3.3, whose plain part carries it.
  DateTime creationTime;
};

struct Credential {
  std::uint32_t credentialType = 0;
  ByteVector hashedCredentialId;
  List<EncryptedKey> encryptedKeys;
  ByteVector encryptedSensitiveData;
  ByteVector encryptedSensitiveDataIv;
};

struct Account {
  std::uint32_t accountType = 0;
  // Empty in data of format 3.3.
  ByteVector hashedUserId;
  List<Credential> credentials;
  ByteVector encryptedSensitiveData;
  ByteVector encryptedSensitiveDataIv;
};

// The DRBG parameters joined, padded with random bytes to a multiple of 32 and wrapped by
// the master key, with the lengths of the three parts.
struct Drbg {
  std::uint32_t entropySize = 0;
  std::uint32_t nonceSize = 0;
  std::uint32_t personalizationSize = 0;
  ByteVector encryptedDrbgParameters;
};

struct KeyStorage {
  ByteVector encryptedServiceDataKey;
  // Empty when there is no data encryption key.
  ByteVector encryptedDataEncryptionKey;
  ByteVector encryptedSensitiveData;
  ByteVector encryptedSensitiveDataIv;
};

struct Device {
  ByteVector diskId;
  ByteVector recoveryData;
  ByteVector plainCustomData;
  // A clear copy of maxFailedAttemptCount, readable before authentication.
  std::uint32_t authenticationPolicy = 0;
  ByteVector encryptedSensitiveData;
  ByteVector encryptedSensitiveDataIv;
  List<Account> accounts;
  Drbg drbg;
  KeyStorage keys;
};

}  // namespace fde::auth::core::insensitive
