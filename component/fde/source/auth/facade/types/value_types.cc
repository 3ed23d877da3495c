#include "auth/facade/types/value_types.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

using core::CopyField;
using core::DeepCopy;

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

ulo::ResultCode Key::assign_copy(const Key& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Key::assign_copy");
  return DeepCopy(*this, source, [&](Key& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.id, copy.id)) << "Failed to copy key id";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.material, copy.material)) << "Failed to copy key material";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.metadata, copy.metadata)) << "Failed to copy metadata";
    return ulo::result::kNoError;
  });
}

ulo::ResultCode Key::Set(const ByteVector& newId, const SecureByteVector& newMaterial,
                         const key_metadata_t& newMetadata) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Key::Set");
  ULO_RETURN_IF_FAILED(fn, CopyField(newId, id)) << "Failed to copy key id";
  ULO_RETURN_IF_FAILED(fn, CopyField(newMaterial, material)) << "Failed to copy key material";
  ULO_RETURN_IF_FAILED(fn, CopyField(newMetadata, metadata)) << "Failed to copy metadata";
  return ulo::result::kNoError;
}

ulo::ResultCode EncryptedKey::assign_copy(const EncryptedKey& source) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::EncryptedKey::assign_copy");
  return DeepCopy(*this, source, [&](EncryptedKey& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.keyId, copy.keyId)) << "Failed to copy key id";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyId, copy.encryptedKeyId))
        << "Failed to copy encrypted key id";
    copy.encryptedKeyWrappingType = source.encryptedKeyWrappingType;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyMaterial, copy.encryptedKeyMaterial))
        << "Failed to copy encrypted key material";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyMaterialSignature, copy.encryptedKeyMaterialSignature))
        << "Failed to copy encrypted key material signature";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyMetadata, copy.encryptedKeyMetadata))
        << "Failed to copy metadata";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.unencryptedKeyMaterial, copy.unencryptedKeyMaterial))
        << "Failed to copy unencrypted key material";
    return ulo::result::kNoError;
  });
}

}  // namespace fde::auth::facade
