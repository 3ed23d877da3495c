/*
 * Deep copies for the facade records. Each assign_copy hands core::DeepCopy a lambda that fills a
 * copy one field at a time: plain values by assignment, and byte strings, UTF-16 strings, lists
 * and nested records through CopyField. The lambda stops at the first failing CopyField, returning
 * its code with a message traced under the method's name. Key::Set is the one method that writes
 * straight into the object's own members. The order of the CopyField calls fixes which message a
 * refused n-th allocation produces, and the records test counts on it.
 */
#include "auth/facade/types/value_types.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

using core::CopyField;
using core::DeepCopy;

// The two dates are plain values, so only the two byte strings can fail. redepositionData comes
// before customData, and the records test counts them as allocations 6 and 7 of an EncryptedKey
// copy.
ulo::ResultCode key_metadata_t::assign_copy(const key_metadata_t& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::key_metadata_t::assign_copy");
  return DeepCopy(*this, source, [&](key_metadata_t& copy) noexcept -> ulo::ResultCode {
    copy.activatedTime = source.activatedTime;
    copy.deactivatedTime = source.deactivatedTime;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.redepositionData, copy.redepositionData))
        << "failed to copy redepositionData";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.customData, copy.customData)) << "failed to copy customData";
    return ulo::result::kNoError;
  });
}

// Copies id, material, then metadata. On failure the target keeps its old values, as the records
// test checks with a refused second allocation.
ulo::ResultCode Key::assign_copy(const Key& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Key::assign_copy");
  return DeepCopy(*this, source, [&](Key& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.id, copy.id)) << "Failed to copy key id";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.material, copy.material)) << "Failed to copy key material";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.metadata, copy.metadata)) << "Failed to copy metadata";
    return ulo::result::kNoError;
  });
}

// Unlike assign_copy, no temporary is involved. When copying the material fails, the new id is
// already in place and the old material and metadata remain.
ulo::ResultCode Key::Set(const ByteVector& newId, const SecureByteVector& newMaterial,
                         const key_metadata_t& newMetadata) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Key::Set");
  ULO_RETURN_IF_FAILED(fn, CopyField(newId, id)) << "Failed to copy key id";
  ULO_RETURN_IF_FAILED(fn, CopyField(newMaterial, material)) << "Failed to copy key material";
  ULO_RETURN_IF_FAILED(fn, CopyField(newMetadata, metadata)) << "Failed to copy metadata";
  return ulo::result::kNoError;
}

// unencryptedKeyMaterial is copied before encryptedKeyMetadata although it is declared after it.
// The records test numbers the allocations in this copy order: keyId 1, encryptedKeyId 2, material
// 3, signature 4, unencrypted material 5, metadata 6 and 7.
ulo::ResultCode EncryptedKey::assign_copy(const EncryptedKey& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::EncryptedKey::assign_copy");
  return DeepCopy(*this, source, [&](EncryptedKey& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.keyId, copy.keyId)) << "Failed to copy keyId";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyId, copy.encryptedKeyId))
        << "Failed to copy encrypted keyId";
    // A plain value, assigned between the copies; it makes no allocation.
    copy.encryptedKeyWrappingType = source.encryptedKeyWrappingType;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyMaterial, copy.encryptedKeyMaterial))
        << "Failed to copy encryptedKeyMaterial";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyMaterialSignature, copy.encryptedKeyMaterialSignature))
        << "Failed to copy encryptedKeyMaterialSignature";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.unencryptedKeyMaterial, copy.unencryptedKeyMaterial))
        << "Failed to copy unencryptedKeyMaterial";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyMetadata, copy.encryptedKeyMetadata))
        << "Failed to copy encryptedKeyMetadata";
    return ulo::result::kNoError;
  });
}

// The base part is copied by calling EncryptedKey::assign_copy on the copy, which runs its own
// DeepCopy nested inside this one. The two derived fields follow, and they cannot fail.
ulo::ResultCode EncryptedCredentialKey::assign_copy(const EncryptedCredentialKey& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::EncryptedCredentialKey::assign_copy");
  return DeepCopy(*this, source, [&](EncryptedCredentialKey& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, copy.EncryptedKey::assign_copy(source)) << "Failed to copy base";
    copy.creationTime = source.creationTime;
    copy.status = source.status;
    return ulo::result::kNoError;
  });
}

// The plain fields go first because they cannot fail. The key list follows the id, and the records
// test shows each listed key comes out independent of the source.
ulo::ResultCode Credential::assign_copy(const Credential& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Credential::assign_copy");
  return DeepCopy(*this, source, [&](Credential& copy) noexcept -> ulo::ResultCode {
    copy.credentialType = source.credentialType;
    copy.credentialPolicy = source.credentialPolicy;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.credentialId, copy.credentialId)) << "Failed to copy credentialId";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedCredentialKeys, copy.encryptedCredentialKeys))
        << "Failed to copy encryptedCredentialKeys";
    return ulo::result::kNoError;
  });
}

ulo::ResultCode AccountAttributes::assign_copy(const AccountAttributes& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountAttributes::assign_copy");
  return DeepCopy(*this, source, [&](AccountAttributes& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.firstName, copy.firstName)) << "Failed to copy firstName";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.middleName, copy.middleName)) << "Failed to copy middleName";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.lastName, copy.lastName)) << "Failed to copy lastName";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.contactPhone, copy.contactPhone)) << "Failed to copy contactPhone";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.contactMail, copy.contactMail)) << "Failed to copy contactMail";
    return ulo::result::kNoError;
  });
}

// Copies userId, the login name, the plain flags and date, the credential list, the attributes and
// then customData. A refusal anywhere inside the nested credentials is reported once more here as
// "Failed to copy credentials".
ulo::ResultCode Account::assign_copy(const Account& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Account::assign_copy");
  return DeepCopy(*this, source, [&](Account& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.userId, copy.userId)) << "Failed to copy userId";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.userLoginName, copy.userLoginName)) << "Failed to copy userLoginName";
    copy.isDisabled = source.isDisabled;
    copy.isSsoEnabled = source.isSsoEnabled;
    copy.lastUpdateTime = source.lastUpdateTime;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.credentials, copy.credentials)) << "Failed to copy credentials";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.attributes, copy.attributes)) << "Failed to copy attributes";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.customData, copy.customData)) << "Failed to copy customData";
    return ulo::result::kNoError;
  });
}

}  // namespace fde::auth::facade
