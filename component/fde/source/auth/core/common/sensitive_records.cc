/*
 * Deep-copies each sensitive record type field by field. Each assign_copy passes DeepCopy the
 * target, the source and a lambda that fills the `copy` DeepCopy hands it. Scalar fields (types,
 * statuses, times) are copied by plain assignment. Byte strings, texts, nested records and lists
 * go through CopyField, whose result is checked by ULO_RETURN_IF_FAILED. The first failing
 * CopyField ends the lambda with its code, and its message is traced under the function name held
 * in `fn`.
 */
#include "auth/core/common/sensitive_records.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::sensitive {

// Fills `copy` rather than `*this`. Every fallible field is checked in turn, so a failure leaves
// the later fields of `copy` uncopied.
ulo::ResultCode EncryptedKey::assign_copy(const EncryptedKey& source) noexcept {
  // The name given to the trace; each failure message below is attached to it.
  const ulo::trace::Function fn("fde::auth::core::sensitive::EncryptedKey::assign_copy");
  return DeepCopy(*this, source, [&](EncryptedKey& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.keyId, copy.keyId)) << "Failed to copy keyId";
    // Plain values cannot fail, so they are assigned without a check.
    copy.creationTime = source.creationTime;
    copy.status = source.status;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyId, copy.encryptedKeyId)) << "Failed to copy encrypted keyId";
    copy.encryptedKeyWrappingType = source.encryptedKeyWrappingType;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyMaterial, copy.encryptedKeyMaterial))
        << "Failed to copy encryptedKeyMaterial";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeyMaterialSignature, copy.encryptedKeyMaterialSignature))
        << "Failed to copy encryptedKeyMaterialSignature";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.metadata, copy.metadata)) << "Failed to copy metadata";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedMasterKeyMaterial, copy.encryptedMasterKeyMaterial))
        << "Failed to copy encryptedMasterKeyMaterial";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedMasterKeyId, copy.encryptedMasterKeyId))
        << "Failed to copy encryptedMasterKeyId";
    // Reached only when every CopyField above succeeded.
    return ulo::result::kNoError;
  });
}

// The list of encrypted keys is copied through CopyField like any byte string; a failure there is
// reported as an encryptedKeys failure as a whole.
ulo::ResultCode Credential::assign_copy(const Credential& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::sensitive::Credential::assign_copy");
  return DeepCopy(*this, source, [&](Credential& copy) noexcept -> ulo::ResultCode {
    copy.credentialType = source.credentialType;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.credentialId, copy.credentialId)) << "Failed to copy credentialId";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.encryptedKeys, copy.encryptedKeys)) << "Failed to copy encryptedKeys";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.credentialPolicy, copy.credentialPolicy))
        << "Failed to copy credentialPolicy";
    return ulo::result::kNoError;
  });
}

// Copied in the order login name, account type, credentials, sid, policies, attributes,
// custom data, last update time (the order decides only which failure is reported).
ulo::ResultCode Account::assign_copy(const Account& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::sensitive::Account::assign_copy");
  return DeepCopy(*this, source, [&](Account& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.loginName, copy.loginName)) << "Failed to copy loginName";
    copy.accountType = source.accountType;
    // The account's credentials, each holding its own list of encrypted keys.
    ULO_RETURN_IF_FAILED(fn, CopyField(source.authenticationItems, copy.authenticationItems))
        << "Failed to copy authenticationItems";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.sid, copy.sid)) << "Failed to copy sid";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.policies, copy.policies)) << "Failed to copy policies";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.attributes, copy.attributes)) << "Failed to copy attributes";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.customData, copy.customData)) << "Failed to copy customData";
    // The last update time is assigned only after every fallible copy has succeeded.
    copy.lastUpdateTime = source.lastUpdateTime;
    return ulo::result::kNoError;
  });
}

// Copies the data encryption key, then the master key record; a failure on the first leaves the
// master key uncopied.
ulo::ResultCode KeyStorage::assign_copy(const KeyStorage& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::sensitive::KeyStorage::assign_copy");
  return DeepCopy(*this, source, [&](KeyStorage& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.dataEncryptionKey, copy.dataEncryptionKey))
        << "Failed to copy dataEncryptionKey";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.masterKey, copy.masterKey)) << "Failed to copy masterKey";
    return ulo::result::kNoError;
  });
}

// Copied in the order disk id, recovery data, plain custom data, custom data, key storage,
// policy, accounts, redeposition data.
ulo::ResultCode DevicePersistent::assign_copy(const DevicePersistent& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::sensitive::DevicePersistent::assign_copy");
  return DeepCopy(*this, source, [&](DevicePersistent& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.diskId, copy.diskId)) << "Failed to copy diskId";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.recoveryData, copy.recoveryData))
        << "Failed to copy encrypted recoveryData";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.plainCustomData, copy.plainCustomData))
        << "Failed to copy encrypted plainCustomData";
    // Unlike its neighbours, a customData failure streams no message of its own, so only the
    // macro's own tracing marks it.
    ULO_RETURN_IF_FAILED(fn, CopyField(source.customData, copy.customData));
    ULO_RETURN_IF_FAILED(fn, CopyField(source.keyStorage, copy.keyStorage)) << "Failed to copy encrypted keyStorage";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.policy, copy.policy)) << "Failed to copy policy";
    // Accounts come after key storage and policy, so a failing account copy is reported only once
    // those have been copied.
    ULO_RETURN_IF_FAILED(fn, CopyField(source.accounts, copy.accounts)) << "Failed to copy accounts";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.redepositionData, copy.redepositionData))
        << "Failed to copy redepositionData";
    return ulo::result::kNoError;
  });
}

// Copies the DRBG context first, then the service data key.
ulo::ResultCode DeviceEphemeral::assign_copy(const DeviceEphemeral& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::sensitive::DeviceEphemeral::assign_copy");
  return DeepCopy(*this, source, [&](DeviceEphemeral& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.drbg, copy.drbg)) << "Failed to copy drbg";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.serviceDataKey, copy.serviceDataKey))
        << "Failed to copy serviceDataKey";
    return ulo::result::kNoError;
  });
}

}  // namespace fde::auth::core::sensitive
