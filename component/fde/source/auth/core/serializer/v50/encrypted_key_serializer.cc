/*
 * Converts one encrypted key between its in-memory form and its stored record in two layers. The
 * sensitive layer writes the key id, creation time, master key id, encrypted key id, signature and
 * optional metadata into a child list kept in the holder's secure scratch buffer, then encrypts
 * that buffer under the service data key into the record's section and IV and copies the clear
 * fields, hashing the encrypted key id. Loading copies the clear fields first, then decrypts and
 * parses the section. The insensitive layer moves the record's clear fields through a child item
 * list in three groups.
 */
#include "auth/core/serializer/v50/encrypted_key_serializer.h"

#include <utility>

#include "auth/core/common/security_helper.h"
#include "auth/core/serializer/context/record_helpers.h"
#include "auth/core/serializer/v50/byte_fields.h"
#include "auth/core/serializer/v50/record_fields.h"
#include "auth/core/serializer/v50/sensitive_section.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {

// Positions in EncryptedKeySerializer::Names; the order must match that array entry for entry,
// since NameAt indexes it by these values.
enum NameIndex {
  kStatus,
  kEncryptedKeyWrappingType,
  kHashedEncryptedKeyId,
  kEncryptedKeyMaterial,
  kEncryptedMasterKeyMaterial,
  kEncryptedSensitiveData,
  kEncryptedSensitiveDataIv,
  kKeyId,
  kCreationTime,
  kEncryptedKeyId,
  kEncryptedKeyMaterialSignature,
  kEncryptedMasterKeyId,
  kEncryptedKeyMetadata,
};
ByteView NameAt(NameIndex index) noexcept { return ItemName(EncryptedKeySerializer::Names[index]); }

using ulo::trace_level::kPrint;
using Helper = SerializableItemHelper;
using WriteRecord = EncryptedKeySerializer::WriteHolder::RecordContext;
using ReadRecord = EncryptedKeySerializer::ReadHolder::RecordContext;

// Builds each helper's trace name from a fixed namespace prefix; it is undefined before the class
// methods so it stays local to the helpers.
#define EK_STEP(name) "fde::auth::core::serializer::v50::`anonymous-namespace'::" name

// ---- Insensitive collection ---------------------------------------------------------------

ulo::ResultCode InsensitiveSerializePlainData(const insensitive::EncryptedKey& record, ItemList& items) noexcept {
  // Status, the hash of the encrypted key id and the wrapping type;
  // InsensitiveDeserializePlainData reads them in the same order.
  const ulo::trace::Function fn(EK_STEP("InsensitiveSerializePlainData"));
  ULO_RETURN_IF_FAILED(fn, AppendInteger(NameAt(kStatus), record.status, items)) << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kHashedEncryptedKeyId), items, record.hashedEncryptedKeyId))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, AppendInteger(NameAt(kEncryptedKeyWrappingType), record.encryptedKeyWrappingType, items))
      << "failed to add item";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveSerializeKeyData(const insensitive::EncryptedKey& record, ItemList& items) noexcept {
  const ulo::trace::Function fn(EK_STEP("InsensitiveSerializeKeyData"));
  // Both wrapped materials form one byte-field group, matched by the TakeByteFields call in
  // InsensitiveDeserializeKeyData.
  ULO_RETURN_IF_FAILED(fn, AppendByteFields(items, {{NameAt(kEncryptedKeyMaterial), record.encryptedKeyMaterial},
                                                    {NameAt(kEncryptedMasterKeyMaterial),
                                                     record.encryptedMasterKeyMaterial}}))
      << "failed to add item";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveSerializeEncryptedData(const insensitive::EncryptedKey& record, ItemList& items) noexcept {
  const ulo::trace::Function fn(EK_STEP("InsensitiveSerializeEncryptedData"));
  // The ciphertext and IV from the sensitive layer are written as opaque byte fields; their
  // contents are not examined here.
  ULO_RETURN_IF_FAILED(fn, AppendByteFields(items, {{NameAt(kEncryptedSensitiveData), record.encryptedSensitiveData},
                                                    {NameAt(kEncryptedSensitiveDataIv), record.encryptedSensitiveDataIv}}))
      << "failed to add item";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveSerializeData(const insensitive::EncryptedKey& record, ItemList& items) noexcept {
  const ulo::trace::Function fn(EK_STEP("InsensitiveSerializeData"));
  // Plain fields, then key material, then the encrypted section; a failure stops before the later
  // groups are appended.
  ULO_RETURN_IF_FAILED(fn, InsensitiveSerializePlainData(record, items)) << "Failed to add plain data";
  ULO_RETURN_IF_FAILED(fn, InsensitiveSerializeKeyData(record, items)) << "Failed to add key data";
  ULO_RETURN_IF_FAILED(fn, InsensitiveSerializeEncryptedData(record, items)) << "Failed to add encrypted data";
  return ulo::result::kNoError;
}

// Status and wrapping type each read through a reader of their own: an empty item leaves
// its own field as it was and never takes the other's value.
ulo::ResultCode InsensitiveDeserializePlainData(ItemList& items, insensitive::EncryptedKey& record) noexcept {
  const ulo::trace::Function fn(EK_STEP("InsensitiveDeserializePlainData"));
  ULO_RETURN_IF_FAILED(fn, TakeInteger(NameAt(kStatus), items, record.status)) << "Failed to handle item";
  // The hash is taken as stored; only SerializeInsensitiveData computes it, from the encrypted key
  // id.
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kHashedEncryptedKeyId), items,
                                                      record.hashedEncryptedKeyId))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeInteger(NameAt(kEncryptedKeyWrappingType), items, record.encryptedKeyWrappingType))
      << "Failed to handle item";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveDeserializeKeyData(ItemList& items, insensitive::EncryptedKey& record) noexcept {
  const ulo::trace::Function fn(EK_STEP("InsensitiveDeserializeKeyData"));
  ULO_RETURN_IF_FAILED(fn, TakeByteFields(items, {{NameAt(kEncryptedKeyMaterial), record.encryptedKeyMaterial},
                                                  {NameAt(kEncryptedMasterKeyMaterial),
                                                   record.encryptedMasterKeyMaterial}}))
      << "Failed to handle item";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveDeserializeEncryptedData(ItemList& items, insensitive::EncryptedKey& record) noexcept {
  const ulo::trace::Function fn(EK_STEP("InsensitiveDeserializeEncryptedData"));
  ULO_RETURN_IF_FAILED(fn, TakeByteFields(items, {{NameAt(kEncryptedSensitiveData), record.encryptedSensitiveData},
                                                  {NameAt(kEncryptedSensitiveDataIv), record.encryptedSensitiveDataIv}}))
      << "Failed to handle item";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveDeserializeData(ItemList& items, insensitive::EncryptedKey& record) noexcept {
  const ulo::trace::Function fn(EK_STEP("InsensitiveDeserializeData"));
  // Same three groups as the writer; a failure leaves the earlier groups already written into
  // record.
  ULO_RETURN_IF_FAILED(fn, InsensitiveDeserializePlainData(items, record)) << "Failed to load plain data";
  ULO_RETURN_IF_FAILED(fn, InsensitiveDeserializeKeyData(items, record)) << "Failed to load key data";
  ULO_RETURN_IF_FAILED(fn, InsensitiveDeserializeEncryptedData(items, record)) << "Failed to load encrypted data";
  return ulo::result::kNoError;
}

// ---- Sensitive section --------------------------------------------------------------------

namespace impl {

// First part of the section: key id, creation time converted to its long binary form, and the
// encrypted master key id.
ulo::ResultCode SerializeKeyData(const sensitive::EncryptedKey& key, ItemList& items) noexcept {
  const ulo::trace::Function fn(EK_STEP("impl::SerializeKeyData"));
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kKeyId), items, key.keyId)) << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kCreationTime), items,
                                                    convert::bin::DateTimeLong(key.creationTime)))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kEncryptedMasterKeyId), items, key.encryptedMasterKeyId))
      << "failed to add item";
  return ulo::result::kNoError;
}

ulo::ResultCode SerializeEncryptedKeyData(const sensitive::EncryptedKey& key, WriteRecord& record) noexcept {
  const ulo::trace::Function fn(EK_STEP("impl::SerializeEncryptedKeyData"));
  // The encrypted key id and the signature form one byte-field group; the metadata follows as a
  // nested child that the helper may leave out when it is empty.
  ULO_RETURN_IF_FAILED(fn, AppendByteFields(record.items, {{NameAt(kEncryptedKeyId), key.encryptedKeyId},
                                                           {NameAt(kEncryptedKeyMaterialSignature),
                                                            key.encryptedKeyMaterialSignature}}))
      << "Failed to add item";
  ULO_RETURN_IF_FAILED(fn, InsensitiveSerializeChildIfNotEmpty<KeyMetadataSerializer>(NameAt(kEncryptedKeyMetadata),
                                                                                       key.metadata, record))
      << "Failed to add item";
  return ulo::result::kNoError;
}

ulo::ResultCode SerializeSensitiveData(const sensitive::EncryptedKey& key,
                                       EncryptedKeySerializer::WriteHolder& holder) noexcept {
  const ulo::trace::Function fn(EK_STEP("impl::SerializeSensitiveData"));
  // Creating the child first is what makes holder.child valid for the two writers below.
  ULO_RETURN_IF_FAILED(fn, holder.CreateChildContext()) << "Failed to prepare child context context";
  ULO_RETURN_IF_FAILED(fn, SerializeKeyData(key, holder.child->items)) << "Failed to save key data";
  ULO_RETURN_IF_FAILED(fn, SerializeEncryptedKeyData(key, *holder.child)) << "Failed to save encrypted key data";
  // Saves into secureScratch rather than the default output, so the plaintext section lands in the
  // buffer EncryptSerializedSensitiveData reads next.
  ULO_RETURN_IF_FAILED(fn, holder.SaveChildContext(holder.converters.secureScratch))
      << "Failed to save child context";
  return ulo::result::kNoError;
}

// The decrypted section stays in the holder's wipe-on-free buffer and is parsed from
// there, never copied into a buffer freed without wiping.
ulo::ResultCode DecryptSerializedData(SensitiveDeserializationContext& context,
                                      const insensitive::EncryptedKey& record,
                                      EncryptedKeySerializer::ReadHolder& holder) noexcept {
  const ulo::trace::Function fn(EK_STEP("impl::DecryptSerializedData"));
  // Uses the service data key and the stored IV; the plaintext goes straight into secureScratch
  // for DeserializeData.
  ULO_RETURN_IF_FAILED(fn, v50::impl::kEncryptedKeySection.decrypt(context.serviceDataKey, record.encryptedSensitiveDataIv,
                                                        record.encryptedSensitiveData,
                                                        holder.converters.secureScratch))
      << "Failed to decrypt sensitive data";
  return ulo::result::kNoError;
}

ulo::ResultCode DeserializeDataItems(ReadRecord& record, sensitive::EncryptedKey& key) noexcept {
  const ulo::trace::Function fn(EK_STEP("impl::DeserializeDataItems"));
  ItemList& items = record.items;
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kKeyId), items, key.keyId)) << "Failed to handle item";
  // Seeded with the key's current creation time and copied back after the read, so
  // key.creationTime changes only through the value the reader leaves in the wrapper.
  convert::val::DateTimeLong creationTime(key.creationTime);
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kCreationTime), items, creationTime))
      << "Failed to handle item";
  key.creationTime = creationTime.value();
  // The encrypted key id, the signature and the encrypted master key id are taken as one
  // byte-field group.
  ULO_RETURN_IF_FAILED(fn, TakeByteFields(items, {{NameAt(kEncryptedKeyId), key.encryptedKeyId},
                                                  {NameAt(kEncryptedKeyMaterialSignature),
                                                   key.encryptedKeyMaterialSignature},
                                                  {NameAt(kEncryptedMasterKeyId), key.encryptedMasterKeyId}}))
      << "Failed to handle item";
  // Metadata goes through the child helper that handles an absent item, matching the writer that
  // may omit it.
  ULO_RETURN_IF_FAILED(fn, InsensitiveDeserializeChildIfExist<KeyMetadataSerializer>(NameAt(kEncryptedKeyMetadata),
                                                                                      record, key.metadata))
      << "Failed to handle item";
  return ulo::result::kNoError;
}

ulo::ResultCode DeserializeData(EncryptedKeySerializer::ReadHolder& holder, sensitive::EncryptedKey& key) noexcept {
  const ulo::trace::Function fn(EK_STEP("impl::DeserializeData"));
  // Constructed before parsing starts, so the guard covers every return path below, failures
  // included.
  const v50::impl::SectionItemsWipe<EncryptedKeySerializer::ReadHolder> wipe(holder);
  // Parses the plaintext DecryptSerializedData left in secureScratch; that decryption must have
  // run first.
  ULO_RETURN_IF_FAILED(fn, holder.LoadChildContext(holder.converters.secureScratch))
      << "Failed to prepare child context context";
  ULO_RETURN_IF_FAILED(fn, DeserializeDataItems(*holder.child, key)) << "Failed to load data items";
  // Unknown items tolerated under option 2 are freed right after the check.
  context::WipeReadHolder(holder);
  ULO_RETURN_IF_FAILED(fn, holder.DestroyChildContext()) << "Failed to check unknown items and destroy child context";
  return ulo::result::kNoError;
}

}  // namespace impl

ulo::ResultCode SerializeSensitiveData(SensitiveSerializationContext& context, const sensitive::EncryptedKey& key,
                                       insensitive::EncryptedKey& record) noexcept {
  const ulo::trace::Function fn(EK_STEP("SerializeSensitiveData"));
  // A fresh holder for each key, built from the context's basic settings; a failed allocation
  // returns kOutOfMemory instead of being dereferenced.
  auto holder = context::MakeUnique<EncryptedKeySerializer::WriteHolder>(context.basic);
  ULO_FAIL_IF(fn, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(fn, impl::SerializeSensitiveData(key, *holder)) << "Failed to serialize data";
  // Trace scope handed to the encryption helper so its log lines are attributed to that step.
  const ulo::trace::Function encrypt("fde::auth::core::serializer::v50::impl::EncryptSerializedSensitiveData");
  // Encrypts the plaintext in secureScratch under the service data key, with randomness from
  // context.random, writing ciphertext and IV directly into record.
  ULO_RETURN_IF_FAILED(fn, v50::impl::EncryptSerializedSensitiveData(
                               encrypt, v50::impl::kEncryptedKeySection, context.random, context.serviceDataKey,
                               holder->converters.secureScratch,
                               {record.encryptedSensitiveData, record.encryptedSensitiveDataIv}))
      << "Failed to encrypt serialized data";
  return ulo::result::kNoError;
}

ulo::ResultCode SerializeInsensitiveData(const sensitive::EncryptedKey& key,
                                         insensitive::EncryptedKey& record) noexcept {
  const ulo::trace::Function fn(EK_STEP("SerializeInsensitiveData"));
  // Copies the clear fields and derives the hashed encrypted key id from key.encryptedKeyId, so
  // the stored hash follows the id kept in the encrypted section.
  record.status = key.status;
  record.encryptedKeyWrappingType = key.encryptedKeyWrappingType;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(key.encryptedKeyMaterial, record.encryptedKeyMaterial))
      << "Failed to copy encrypted key material";
  ULO_RETURN_IF_FAILED(fn, CopyBytes(key.encryptedMasterKeyMaterial, record.encryptedMasterKeyMaterial))
      << "Failed to copy encrypted master key material";
  ULO_RETURN_IF_FAILED(fn, SecurityHelper::UserKeyIdHasher(key.encryptedKeyId, record.hashedEncryptedKeyId))
      << "Failed to hash key id";
  return ulo::result::kNoError;
}

ulo::ResultCode DeserializeInsensitiveData(const insensitive::EncryptedKey& record,
                                           sensitive::EncryptedKey& key) noexcept {
  const ulo::trace::Function fn(EK_STEP("DeserializeInsensitiveData"));
  // Counterpart of SerializeInsensitiveData without the hash: nothing in key receives
  // record.hashedEncryptedKeyId.
  key.status = record.status;
  key.encryptedKeyWrappingType = record.encryptedKeyWrappingType;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(record.encryptedKeyMaterial, key.encryptedKeyMaterial))
      << "Failed to copy encrypted key material";
  ULO_RETURN_IF_FAILED(fn, CopyBytes(record.encryptedMasterKeyMaterial, key.encryptedMasterKeyMaterial))
      << "Failed to copy encrypted master key material";
  return ulo::result::kNoError;
}

ulo::ResultCode DeserializeSensitiveData(SensitiveDeserializationContext& context,
                                         const insensitive::EncryptedKey& record,
                                         sensitive::EncryptedKey& key) noexcept {
  const ulo::trace::Function fn(EK_STEP("DeserializeSensitiveData"));
  // A fresh holder here too, so its secureScratch holds only this key's decrypted section.
  auto holder = context::MakeUnique<EncryptedKeySerializer::ReadHolder>(context.basic);
  ULO_FAIL_IF(fn, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
  // Decrypt first, then parse: DeserializeData reads the plaintext from the scratch buffer filled
  // here.
  ULO_RETURN_IF_FAILED(fn, impl::DecryptSerializedData(context, record, *holder))
      << "Failed to decrypt serialized data";
  ULO_RETURN_IF_FAILED(fn, impl::DeserializeData(*holder, key)) << "Failed to deserialize data";
  return ulo::result::kNoError;
}

#undef EK_STEP

}  // namespace

ulo::ResultCode EncryptedKeySerializer::InsensitiveSerialize(const insensitive::EncryptedKey& record,
                                                             WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::EncryptedKeySerializer::InsensitiveSerialize", {},
                           kPrint);
  // holder.child->items exists only after the child context is created; SaveChildContext stores
  // the list once all groups are in.
  ULO_RETURN_IF_FAILED(op, holder.CreateChildContext()) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeData(record, holder.child->items)) << "Failed to serialize data";
  ULO_RETURN_IF_FAILED(op, holder.SaveChildContext()) << "Failed to save items";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode EncryptedKeySerializer::InsensitiveDeserialize(ReadHolder& holder,
                                                               insensitive::EncryptedKey& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::EncryptedKeySerializer::InsensitiveDeserialize", {},
                           kPrint);
  // Loads from holder.data; each taken item is removed, leaving DestroyChildContext only items
  // this record does not know.
  ULO_RETURN_IF_FAILED(op, holder.LoadChildContext(holder.data)) << "Failed to prepare child context context";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeData(holder.child->items, record))
      << "Failed to load insensitive data";
  ULO_RETURN_IF_FAILED(op, holder.DestroyChildContext()) << "Failed to check unknown items and destroy child context";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode EncryptedKeySerializer::SensitiveSerialize(SensitiveSerializationContext& context,
                                                           const sensitive::EncryptedKey& key,
                                                           insensitive::EncryptedKey& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::EncryptedKeySerializer::SensitiveSerialize", {}, kPrint);
  // Section first, then clear fields; if encryption fails, status, materials and the hash are not
  // updated in record.
  ULO_RETURN_IF_FAILED(op, SerializeSensitiveData(context, key, record)) << "Failed to serialize sensitive data";
  ULO_RETURN_IF_FAILED(op, SerializeInsensitiveData(key, record)) << "Failed to serialize insensitive data";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode EncryptedKeySerializer::SensitiveDeserialize(SensitiveDeserializationContext& context,
                                                             const insensitive::EncryptedKey& record,
                                                             sensitive::EncryptedKey& key) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::EncryptedKeySerializer::SensitiveDeserialize", {},
                           kPrint);
  // Clear fields first, then the section; a decryption failure leaves status, wrapping type and
  // both materials already copied into key.
  ULO_RETURN_IF_FAILED(op, DeserializeInsensitiveData(record, key)) << "Failed to de-serialize insensitive data";
  ULO_RETURN_IF_FAILED(op, DeserializeSensitiveData(context, record, key)) << "Failed to de-serialize sensitive data";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
