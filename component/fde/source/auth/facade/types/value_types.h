#pragma once
// The value records the facade hands across its interfaces. Key material and DRBG input
// live only in secure byte strings; a deep copy goes through a temporary, so a failed
// copy leaves the target as it was.

#include <array>
#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/record_copy.h"
#include "component/ulo/px/string.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "system/datetime_provider.h"

namespace fde::auth::core {
class InsensitiveDataController;
class SensitiveDataController;
namespace sensitive {
struct DeviceEphemeral;
}
}  // namespace fde::auth::core

namespace fde::auth::facade {

using ByteVector = core::ByteVector;
using SecureByteVector = core::SecureByteVector;
using DateTime = fde::system::DateTime;
// The 16-byte disk identifier (the disk GUID).
using DiskId = std::array<unsigned char, 16>;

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

// A credential's encrypted key; only status 1 (active) counts for authentication, status 2
// (deleted) stays stored until purged.
struct EncryptedCredentialKey : EncryptedKey {
  DateTime creationTime;
  std::uint32_t status = 0;  // 0 none, 1 active, 2 deleted

  ulo::ResultCode assign_copy(const EncryptedCredentialKey& source) noexcept;
};

struct CredentialPolicy {
  std::uint8_t canChangeCredential = 0;
  std::uint8_t allowSameCredential = 0;
  std::uint8_t mustChangeNextLogon = 0;
  std::uint32_t expirationPeriod = 0;
};

namespace credential_type {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kPassword = 1;
inline constexpr std::uint32_t kToken = 2;  // made for a token or for a certificate
inline constexpr std::uint32_t kExternalKey = 128;
}  // namespace credential_type

template <class T>
using List = ulo_px::vector_t<T>;

struct Credential {
  ByteVector credentialId;
  std::uint32_t credentialType = credential_type::kNone;
  CredentialPolicy credentialPolicy;
  List<EncryptedCredentialKey> encryptedCredentialKeys;

  ulo::ResultCode assign_copy(const Credential& source) noexcept;
};

struct AccountAttributes {
  ulo_px::string16_t firstName;
  ulo_px::string16_t middleName;
  ulo_px::string16_t lastName;
  ulo_px::string16_t contactPhone;
  ulo_px::string16_t contactMail;

  ulo::ResultCode assign_copy(const AccountAttributes& source) noexcept;
};

struct Account {
  ByteVector userId;  // the core's sid
  ulo_px::string16_t userLoginName;
  std::uint8_t isDisabled = 0;
  std::uint8_t isSsoEnabled = 0;
  DateTime lastUpdateTime;
  List<Credential> credentials;
  AccountAttributes attributes;
  ByteVector customData;

  ulo::ResultCode assign_copy(const Account& source) noexcept;
};

// An intermediate key wrapped under an external key; the external key's identifier is the
// credential id under which the core stores it.
struct Mandate {
  ByteVector externalKeyId;
  EncryptedKey encryptedIntermediateKey;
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

// Non-owning views into a data object, valid while that object lives unchanged.
struct InsensitivePrivateData {
  ByteVector* authTag = nullptr;
  ByteVector* authData = nullptr;
  core::InsensitiveDataController* insensitiveDataController = nullptr;
};

struct SensitivePrivateData {
  core::SensitiveDataController* sensitiveDataController = nullptr;
  core::sensitive::DeviceEphemeral* deviceEphemeral = nullptr;
};

struct InnermostPrivateData {
  core::SensitiveDataController* sensitiveDataController = nullptr;
  core::sensitive::DeviceEphemeral* deviceEphemeral = nullptr;
  List<Key>* externalKeys = nullptr;
};

template <class PrivateData>
class IPrivateDataReceiver {
 public:
  virtual ~IPrivateDataReceiver() = default;
  virtual ulo::ResultCode SetPrivateData(const PrivateData& data) noexcept = 0;
};

// Keeps the references it is handed (all null until then).
template <class PrivateData>
class PrivateDataReceiver final : public IPrivateDataReceiver<PrivateData> {
 public:
  ulo::ResultCode SetPrivateData(const PrivateData& data) noexcept override {
    data_ = data;
    return ulo::result::kNoError;
  }
  const PrivateData& Get() const noexcept { return data_; }

 private:
  PrivateData data_;
};

}  // namespace fde::auth::facade
