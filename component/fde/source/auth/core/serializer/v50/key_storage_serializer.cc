/*
 * Serializes a disk's key storage in two layers. The Sensitive calls turn keys into the record's
 * four byte fields: the key ids and their metadata are saved as a section encrypted under the
 * service data key, and the service key and the data encryption key are wrapped under the master
 * key. The Insensitive calls only move those four byte fields into and out of a child collection.
 * InsensitiveSerialize writes only what the record already holds, so SensitiveSerialize has to
 * fill it first. On read, InsensitiveDeserialize fills the record that SensitiveDeserialize then
 * opens.
 */
#include "auth/core/serializer/v50/key_storage_serializer.h"

#include <memory>
#include <utility>

#include "auth/core/common/security_helper.h"
#include "auth/core/serializer/context/record_helpers.h"
#include "auth/core/serializer/v50/byte_fields.h"
#include "auth/core/serializer/v50/sensitive_section.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {

// These values index KeyStorageSerializer::Names and must follow its order; for example,
// kMasterKeyId = 9 selects "master-key-id".
enum NameIndex {
  kServiceDataKeyMetadata,
  kDataEncryptionKeyMetadata,
  kMasterKeyMetadata,
  kEncryptedServiceDataKey,
  kEncryptedDataEncryptionKey,
  kEncryptedSensitiveData,
  kEncryptedSensitiveDataIv,
  kServiceDataKeyId,
  kDataEncryptionKeyId,
  kMasterKeyId,
};
ByteView NameAt(NameIndex index) noexcept { return ItemName(KeyStorageSerializer::Names[index]); }

using ulo::trace_level::kPrint;
using Helper = SerializableItemHelper;

// One key's parts as read, before they are moved into its record.
struct KeyParts {
  ByteVector id;
  SecureByteVector material;
  KeyMetadata metadata;

  // Templated so that ServiceDataKey and the key storage's two keys, which each need only id,
  // material and metadata members, share this move.
  template <class Key>
  void MoveInto(Key& key) noexcept {
    key.id = std::move(id);
    key.material = std::move(material);
    key.metadata = std::move(metadata);
  }
};

// The working record of one load: key material and the decrypted section only ever in
// wipe-on-free buffers.
struct LoadVars {
  KeyParts service;
  KeyParts dataEncryption;
  KeyParts master;
  // The decrypted section, parsed in place by the read holder.
  SecureByteVector plaintext;
};

// The id item is required, so a missing id fails the read. The metadata child is read only when
// present, matching a write that leaves out empty metadata.
template <class Parent>
ulo::ResultCode TakeKeyIdAndMetadata(Parent& record, NameIndex idName, NameIndex metadataName,
                                     KeyParts& parts) noexcept {
  if (const ulo::ResultCode rc = Helper::GetByNameAndRemove(NameAt(idName), record.items, parts.id); ulo::Failed(rc))
    return rc;
  return InsensitiveDeserializeChildIfExist<KeyMetadataSerializer>(NameAt(metadataName), record, parts.metadata);
}

}  // namespace

ulo::ResultCode KeyStorageSerializer::InsensitiveSerialize(const insensitive::KeyStorage& record,
                                                           WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::KeyStorageSerializer::InsensitiveSerialize", {}, kPrint);
  ULO_RETURN_IF_FAILED(op, holder.CreateChildContext()) << "Failed to allocate context";
  // All four fields are appended even when empty, for example encryptedDataEncryptionKey after a
  // DEK was removed.
  ULO_RETURN_IF_FAILED(op, AppendByteFields(holder.child->items,
                                            {{NameAt(kEncryptedServiceDataKey), record.encryptedServiceDataKey},
                                             {NameAt(kEncryptedDataEncryptionKey), record.encryptedDataEncryptionKey},
                                             {NameAt(kEncryptedSensitiveData), record.encryptedSensitiveData},
                                             {NameAt(kEncryptedSensitiveDataIv), record.encryptedSensitiveDataIv}}))
      << "Failed to add item";
  ULO_RETURN_IF_FAILED(op, holder.SaveChildContext()) << "Failed to save items";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode KeyStorageSerializer::InsensitiveDeserialize(ReadHolder& holder,
                                                             insensitive::KeyStorage& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::KeyStorageSerializer::InsensitiveDeserialize", {},
                           kPrint);
  ULO_RETURN_IF_FAILED(op, holder.LoadChildContext(holder.data)) << "Failed to prepare child context context";
  ULO_RETURN_IF_FAILED(op, TakeByteFields(holder.child->items,
                                          {{NameAt(kEncryptedServiceDataKey), record.encryptedServiceDataKey},
                                           {NameAt(kEncryptedDataEncryptionKey), record.encryptedDataEncryptionKey},
                                           {NameAt(kEncryptedSensitiveData), record.encryptedSensitiveData},
                                           {NameAt(kEncryptedSensitiveDataIv), record.encryptedSensitiveDataIv}}))
      << "Failed to handle item";
  // Replaces the explicit CheckUnknownItems call that the metadata reader makes: per its trace
  // message, the destroy step also rejects unknown items.
  ULO_RETURN_IF_FAILED(op, holder.DestroyChildContext()) << "Failed to check unknown items and destroy child context";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode KeyStorageSerializer::SensitiveSerialize(SensitiveSerializationContext& context,
                                                         const ServiceDataKey& serviceDataKey,
                                                         const sensitive::KeyStorage& keyStorage,
                                                         insensitive::KeyStorage& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::KeyStorageSerializer::SensitiveSerialize", {}, kPrint);
  // Compared in constant time, and before any allocation or write, so a mismatched master key
  // leaves record untouched.
  ULO_FAIL_IF(op, !BytesEqualConstantTime(keyStorage.masterKey.material, context.masterKey),
              ulo::result::kInvalidArgument)
      << "Incorrect master key material";

  auto holder = context::MakeUnique<WriteHolder>(context.basic);
  ULO_FAIL_IF(op, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(op, holder->CreateChildContext()) << "Failed to allocate context";
  auto& section = *holder->child;
  ULO_RETURN_IF_FAILED(op, AppendByteFields(section.items,
                                            {{NameAt(kServiceDataKeyId), serviceDataKey.id},
                                             {NameAt(kDataEncryptionKeyId), keyStorage.dataEncryptionKey.id},
                                             {NameAt(kMasterKeyId), keyStorage.masterKey.id}}))
      << "Failed to add item";
  // Each metadata child is written only when not empty, and its owner decides what empty means.
  // The reader's IfExist matches this.
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeChildIfNotEmpty<KeyMetadataSerializer>(
                               NameAt(kServiceDataKeyMetadata), serviceDataKey.metadata, section))
      << "Failed to serialize metadata";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeChildIfNotEmpty<KeyMetadataSerializer>(
                               NameAt(kDataEncryptionKeyMetadata), keyStorage.dataEncryptionKey.metadata, section))
      << "Failed to serialize metadata";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeChildIfNotEmpty<KeyMetadataSerializer>(
                               NameAt(kMasterKeyMetadata), keyStorage.masterKey.metadata, section))
      << "Failed to serialize metadata";
  // The section is saved into secureScratch, so its plaintext lives only in wipe-on-free storage
  // until it is encrypted.
  ULO_RETURN_IF_FAILED(op, holder->SaveChildContext(holder->converters.secureScratch)) << "Failed to save items";

  // Writes a fresh IV and the ciphertext straight into record. A failure here has already replaced
  // the IV.
  if (const ulo::ResultCode rc = impl::EncryptSerializedSensitiveData(
          op, impl::kKeyStorageSection, context.random, context.serviceDataKey,
          holder->converters.secureScratch, {record.encryptedSensitiveData, record.encryptedSensitiveDataIv});
      ulo::Failed(rc))
    return op.Return(rc);
  // Wraps the context's service data key, the same key that just encrypted the section, under the
  // master key.
  ULO_RETURN_IF_FAILED(op, SecurityHelper::EncryptServiceKey(context.masterKey, context.serviceDataKey,
                                                             record.encryptedServiceDataKey))
      << "Failed to encrypted service key";
  if (!keyStorage.dataEncryptionKey.material.empty()) {
    ULO_RETURN_IF_FAILED(op, SecurityHelper::EncryptDek(context.masterKey, keyStorage.dataEncryptionKey.material,
                                                        record.encryptedDataEncryptionKey))
        << "Failed to encrypted data encryption key";
  } else {
    // A removed DEK must not come back from an earlier save held in the same record.
    record.encryptedDataEncryptionKey.clear();
  }
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode KeyStorageSerializer::SensitiveDeserialize(SensitiveDeserializationContext& context,
                                                           const insensitive::KeyStorage& record,
                                                           ServiceDataKey& serviceDataKey,
                                                           sensitive::KeyStorage& keyStorage) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::KeyStorageSerializer::SensitiveDeserialize", {},
                           kPrint);
  // Every intermediate key and the section plaintext live in one heap block of secure buffers. The
  // outputs are touched only at the end.
  auto vars = context::MakeUnique<LoadVars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptServiceKey(context.masterKey, record.encryptedServiceDataKey,
                                                             vars->service.material))
      << "Failed to decrypted service key material";
  // The service key must be in the context before the section is decrypted, because that decrypt
  // reads context.serviceDataKey. The context keeps it even if a later step fails.
  ULO_RETURN_IF_FAILED(op, CopyBytes(vars->service.material, context.serviceDataKey))
      << "Failed to copy service key material";
  // The master key is not stored, so its material comes from the context itself.
  ULO_RETURN_IF_FAILED(op, CopyBytes(context.masterKey, vars->master.material)) << "Failed to copy master key material";
  // With no wrapped DEK, the material stays empty, and an empty DEK is what the caller receives.
  if (!record.encryptedDataEncryptionKey.empty()) {
    ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptDek(context.masterKey, record.encryptedDataEncryptionKey,
                                                        vars->dataEncryption.material))
        << "Failed to decrypted data encryption key material";
  }
  // A wrong key is not detected here. It surfaces only when the plaintext fails to load as items
  // below.
  ULO_RETURN_IF_FAILED(op, impl::kKeyStorageSection.decrypt(context.serviceDataKey, record.encryptedSensitiveDataIv,
                                                            record.encryptedSensitiveData, vars->plaintext))
      << "Failed to decrypt sensitive data";

  auto holder = context::MakeUnique<ReadHolder>(context.basic);
  ULO_FAIL_IF(op, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to create context";
  // Declared after holder so that it is destroyed first and wipes the parsed items while the
  // holder still owns them.
  const impl::SectionItemsWipe<ReadHolder> wipe(*holder);
  ULO_RETURN_IF_FAILED(op, holder->LoadChildContext(vars->plaintext)) << "Failed to load items";
  auto& section = *holder->child;
  // Each call removes the id and, if present, the metadata child, so that CheckUnknownItems sees
  // only what remains.
  ULO_RETURN_IF_FAILED(op, TakeKeyIdAndMetadata(section, kServiceDataKeyId, kServiceDataKeyMetadata, vars->service))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeKeyIdAndMetadata(section, kDataEncryptionKeyId, kDataEncryptionKeyMetadata,
                                                vars->dataEncryption))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeKeyIdAndMetadata(section, kMasterKeyId, kMasterKeyMetadata, vars->master))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, section.CheckUnknownItems()) << "Failed to check unknown items";

  // Reached only after every check has passed, so serviceDataKey and keyStorage change all at once
  // or not at all.
  vars->service.MoveInto(serviceDataKey);
  vars->dataEncryption.MoveInto(keyStorage.dataEncryptionKey);
  vars->master.MoveInto(keyStorage.masterKey);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
