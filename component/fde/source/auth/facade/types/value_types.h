#pragma once
// The value records the facade hands across its interfaces. Key material and DRBG input
// live only in secure byte strings; a deep copy goes through a temporary, so a failed
// copy leaves the target as it was.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/record_copy.h"
#include "component/ulo/result/result_code.h"
#include "system/datetime_provider.h"

namespace fde::auth::facade {

using ByteVector = core::ByteVector;
using SecureByteVector = core::SecureByteVector;
using DateTime = fde::system::DateTime;

struct key_metadata_t {
  DateTime activatedTime;
  DateTime deactivatedTime;
  ByteVector redepositionData;
  ByteVector customData;

  ulo::ResultCode assign_copy(const key_metadata_t& source) noexcept;
};

struct Key {
  ByteVector id;
  SecureByteVector material;
  key_metadata_t metadata;

  // False only when both the identifier and the material are empty.
  bool IsNotEmpty() const noexcept { return !id.empty() || !material.empty(); }
  // Not empty and exactly 32 bytes of material (an empty identifier is allowed).
  bool IsValid() const noexcept { return IsNotEmpty() && material.size() == 32; }
  ulo::ResultCode assign_copy(const Key& source) noexcept;
  // Sets the members in place, one after the other: no all-or-nothing guarantee.
  ulo::ResultCode Set(const ByteVector& newId, const SecureByteVector& newMaterial,
                      const key_metadata_t& newMetadata) noexcept;
};

// Distinct kinds with the layout of Key: 32 bytes of material, 64 for the data encryption key.
struct MasterKey : Key {};
struct CredentialKey : Key {};
struct IntermediateKey : Key {};
struct DataEncryptionKey : Key {};

struct EncryptedKey {
  ByteVector keyId;
  ByteVector encryptedKeyId;
  std::uint32_t encryptedKeyWrappingType = 0;  // 0 none, 1 password, 2 token/certificate, 3 external key
  ByteVector encryptedKeyMaterial;
  ByteVector encryptedKeyMaterialSignature;
  key_metadata_t encryptedKeyMetadata;
  SecureByteVector unencryptedKeyMaterial;

  ulo::ResultCode assign_copy(const EncryptedKey& source) noexcept;
};

struct DrbgParams {
  SecureByteVector entropy;          // at least 64 bytes
  SecureByteVector nonce;            // at least 16 bytes
  SecureByteVector personalization;  // at least 4 bytes
};

struct PasswordStrengthPolicies {
  std::uint32_t minLength = 0;
  std::uint32_t minCapitalCharCount = 0;
  std::uint32_t minDigitCount = 0;
  std::uint32_t minPunctuationSymbolCount = 0;
};

struct DeviceSecurityPolicy {
  std::uint32_t authenticationPolicy = 0;
  PasswordStrengthPolicies passwordStrengthPolicies;
  std::uint8_t ssoPolicy = 0;
};

// A disk's stored authentication data: the DEK's identifier, its 18-byte hash and the raw
// blob (32-byte tag, then the serialized insensitive data).
struct RawAuthenticationData {
  ByteVector dekId;
  ByteVector dekHash;
  ByteVector rawData;
};

}  // namespace fde::auth::facade
