#pragma once
// The sensitive form of a disk's authentication data: everything decrypted, with plain
// identifiers, names and key material. The sensitive data controller makes it from the
// insensitive form and turns it back.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/policies.h"
#include "auth/core/common/record_copy.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

// accountType
namespace account_type {
inline constexpr std::uint32_t kUser = 1;
inline constexpr std::uint32_t kSystem = 2;
}  // namespace account_type

// credentialType (4 is not used)
namespace credential_type {
inline constexpr std::uint32_t kPassword = 1;
inline constexpr std::uint32_t kTokenStoredValue = 2;
inline constexpr std::uint32_t kTokenPki = 3;
inline constexpr std::uint32_t kMandate = 5;
}  // namespace credential_type

// status of an encrypted key
namespace encrypted_key_status {
inline constexpr std::uint32_t kActive = 1;
inline constexpr std::uint32_t kDeleted = 2;
}  // namespace encrypted_key_status

// encryptedKeyWrappingType
namespace key_wrapping_type {
inline constexpr std::uint32_t kPassword = 1;
inline constexpr std::uint32_t kPublicKey = 2;
inline constexpr std::uint32_t kExternalKey = 3;
}  // namespace key_wrapping_type

namespace sensitive {

struct EncryptedKey {
  ByteVector keyId;
  DateTime creationTime;
  std::uint32_t status = 0;
  ByteVector encryptedKeyId;
  std::uint32_t encryptedKeyWrappingType = 0;
  ByteVector encryptedKeyMaterial;
  ByteVector encryptedKeyMaterialSignature;
  KeyMetadata metadata;
  ByteVector encryptedMasterKeyMaterial;
  ByteVector encryptedMasterKeyId;

  ulo::ResultCode assign_copy(const EncryptedKey& source) noexcept;
};

struct Credential {
  std::uint32_t credentialType = 0;
  ByteVector credentialId;
  List<EncryptedKey> encryptedKeys;
  CredentialPolicy credentialPolicy;

  ulo::ResultCode assign_copy(const Credential& source) noexcept;
};

struct Account {
  ByteVector sid;
  std::uint32_t accountType = 0;
  ulo_px::string16_t loginName;
  AccountPolicies policies;
  AccountAttributes attributes;
  ByteVector customData;
  List<Credential> authenticationItems;
  DateTime lastUpdateTime;

  ulo::ResultCode assign_copy(const Account& source) noexcept;
};

// The master key's material is never stored here: only wrapped by each credential key.
struct KeyStorage {
  DataEncryptionKey dataEncryptionKey;
  MasterKey masterKey;

  ulo::ResultCode assign_copy(const KeyStorage& source) noexcept;
};

struct DevicePersistent {
  ByteVector diskId;
  ByteVector recoveryData;
  ByteVector plainCustomData;
  ByteVector customData;
  DevicePolicies policy;
  List<Account> accounts;
  ByteVector redepositionData;
  KeyStorage keyStorage;

  ulo::ResultCode assign_copy(const DevicePersistent& source) noexcept;
};

// What exists beside the persistent record while the sensitive data is open.
struct DeviceEphemeral {
  DrbgContextStruct drbg;
  ServiceDataKey serviceDataKey;

  ulo::ResultCode assign_copy(const DeviceEphemeral& source) noexcept;
};

}  // namespace sensitive
}  // namespace fde::auth::core
