#pragma once
// The plain form, in which the facade hands accounts and credentials to the core: an
// encrypted key carries the credential key in clear instead of the master key wrapped by
// it, and an account has no account type. Never stored as such.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/policies.h"
#include "auth/core/common/record_copy.h"

namespace fde::auth::core {

struct EncryptedKey {
  ByteVector keyId;
  DateTime creationTime;
  std::uint32_t status = 0;
  ByteVector encryptedKeyId;
  std::uint32_t encryptedKeyWrappingType = 0;
  ByteVector encryptedKeyMaterial;
  ByteVector encryptedKeyMaterialSignature;
  KeyMetadata metadata;
  // The 32-byte credential key under which the master key is wrapped.
  SecureByteVector unencryptedKeyMaterial;
};

struct Credential {
  std::uint32_t credentialType = 0;
  ByteVector credentialId;
  List<EncryptedKey> encryptedKeys;
  CredentialPolicy credentialPolicy;
};

struct Account {
  ByteVector sid;
  ulo_px::string16_t loginName;
  AccountPolicies policies;
  AccountAttributes attributes;
  ByteVector customData;
  List<Credential> credentials;
  DateTime lastUpdateTime;
};

}  // namespace fde::auth::core
