/*
 * Converts a device between its stored item form and its in-memory records, in two layers. The
 * insensitive layer nests the accounts, the drbg, the key storage and the clear device fields
 * under one child context. The clear fields are disk id, recovery data, plain custom data, the
 * authentication-policy stepchild, and the encrypted section with its IV; they are read back in
 * the same order. The sensitive layer builds a separate device section from the full policy and
 * two optional byte items, and encrypts it with the context's service data key into the device's
 * encrypted fields. It also copies the clear fields across, and loading reverses each step. Bit 0
 * of the basic options lets empty optional bytes be left out on write and absent ones be skipped
 * on read.
 */
#include "auth/core/serializer/v50/device_serializer.h"

#include <utility>

#include "auth/core/common/security_helper.h"
#include "auth/core/serializer/context/record_helpers.h"
#include "auth/core/serializer/v50/byte_fields.h"
#include "auth/core/serializer/v50/device_policy_serializer.h"
#include "auth/core/serializer/v50/drbg_serializer.h"
#include "auth/core/serializer/v50/key_storage_serializer.h"
#include "auth/core/serializer/v50/sensitive_section.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {

// Indices into DeviceSerializer::Names, so their order must match that array. kPolicy, kCustomData
// and kRedepositionCreationData name items of the encrypted device section; every other index
// names an item of the clear device record.
enum NameIndex {
  kAccounts,
  kDrbg,
  kKeys,
  kDiskId,
  kRecoveryData,
  kPlainCustomData,
  kAuthenticationPolicy,
  kEncryptedSensitiveData,
  kEncryptedSensitiveDataIv,
  kPolicy,
  kCustomData,
  kRedepositionCreationData,
};
ByteView NameAt(NameIndex index) noexcept { return ItemName(DeviceSerializer::Names[index]); }

using ulo::trace_level::kPrint;
using Helper = SerializableItemHelper;
using WriteRecord = DeviceSerializer::WriteHolder::RecordContext;
using ReadRecord = DeviceSerializer::ReadHolder::RecordContext;

// "Option 1" is bit 0 of the basic options. With options 5, 5 & 1 is 1 and empty optional items
// are skipped. With options 4 it is 0, so they are always written and always looked up.
bool SkipsEmpty(const BasicContext& basic) noexcept { return (basic.options & 1u) != 0; }

// Writes the clear device fields in a fixed order: the three byte fields, the
// authentication-policy stepchild, then the encrypted section and its IV.
// InsensitiveDeserializeDeviceData takes them in this same order.
ulo::ResultCode InsensitiveSerializeDevice(WriteRecord& record, const insensitive::Device& device) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveSerializeDevice");
  ULO_RETURN_IF_FAILED(fn, AppendByteFields(record.items, {{NameAt(kDiskId), device.diskId},
                                                           {NameAt(kRecoveryData), device.recoveryData},
                                                           {NameAt(kPlainCustomData), device.plainCustomData}}))
      << "failed to add item";
  // device.authenticationPolicy holds only the max failed attempt count. It is wrapped in an
  // AuthenticationPolicies so that DevicePolicySerializer's single-item overload can write it.
  const AuthenticationPolicies policy{device.authenticationPolicy};
  ULO_RETURN_IF_FAILED(fn, InsensitiveSerializeStepchild<DevicePolicySerializer>(NameAt(kAuthenticationPolicy), policy,
                                                                                 record))
      << "Failed to save authentication policy";
  ULO_RETURN_IF_FAILED(fn, AppendByteFields(record.items,
                                            {{NameAt(kEncryptedSensitiveData), device.encryptedSensitiveData},
                                             {NameAt(kEncryptedSensitiveDataIv), device.encryptedSensitiveDataIv}}))
      << "failed to add item";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveSerializeOtherData(WriteRecord& record, const insensitive::Device& device) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveSerializeOtherData");
  // After the accounts, the clear record holds drbg, then key storage, then the device fields.
  // InsensitiveDeserializeOtherData reads them in that order.
  ULO_RETURN_IF_FAILED(fn, InsensitiveSerializeStepchild<DrbgSerializer>(NameAt(kDrbg), device.drbg, record))
      << "Failed to serialize drbg";
  ULO_RETURN_IF_FAILED(fn, InsensitiveSerializeStepchild<KeyStorageSerializer>(NameAt(kKeys), device.keys, record));
  ULO_RETURN_IF_FAILED(fn, InsensitiveSerializeDevice(record, device)) << "Failed to serialize device data";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveDeserializeDeviceData(ReadRecord& record, insensitive::Device& device) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveDeserializeDeviceData");
  ULO_RETURN_IF_FAILED(fn, TakeByteFields(record.items, {{NameAt(kDiskId), device.diskId},
                                                         {NameAt(kRecoveryData), device.recoveryData},
                                                         {NameAt(kPlainCustomData), device.plainCustomData}}))
      << "Failed to handle item";
  AuthenticationPolicies policy{device.authenticationPolicy};
  ULO_RETURN_IF_FAILED(fn, InsensitiveDeserializeStepchild<DevicePolicySerializer>(NameAt(kAuthenticationPolicy),
                                                                                   record, policy));
  // Only the max failed attempt count is copied back. If the stepchild read fails, the early
  // return comes before this assignment, so device.authenticationPolicy keeps its previous value.
  device.authenticationPolicy = policy.maxFailedAttemptCount;
  ULO_RETURN_IF_FAILED(fn, TakeByteFields(record.items,
                                          {{NameAt(kEncryptedSensitiveData), device.encryptedSensitiveData},
                                           {NameAt(kEncryptedSensitiveDataIv), device.encryptedSensitiveDataIv}}))
      << "Failed to handle item";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveDeserializeOtherData(ReadRecord& record, insensitive::Device& device) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::InsensitiveDeserializeOtherData");
  ULO_RETURN_IF_FAILED(fn, InsensitiveDeserializeStepchild<DrbgSerializer>(NameAt(kDrbg), record, device.drbg));
  ULO_RETURN_IF_FAILED(fn, InsensitiveDeserializeStepchild<KeyStorageSerializer>(NameAt(kKeys), record, device.keys));
  ULO_RETURN_IF_FAILED(fn, InsensitiveDeserializeDeviceData(record, device)) << "Failed to load device data";
  return ulo::result::kNoError;
}

// "custom-data" or "redeposition-creation-data": left out when empty under option 1.
ulo::ResultCode AppendOptionalBytes(NameIndex name, const ByteVector& bytes, WriteRecord& record) noexcept {
  // Returns kFalse and appends nothing. With the option off, an empty vector is still written as
  // an item.
  if (SkipsEmpty(record.basic) && bytes.empty()) return ulo::result::kFalse;
  return Helper::ConvertAndAppend(NameAt(name), record.items, bytes);
}

// Under option 1 an absent item leaves the field as it was.
ulo::ResultCode TakeOptionalBytes(NameIndex name, ReadRecord& record, ByteVector& bytes) noexcept {
  // Absence is tolerated only under option 1. Without it, GetByNameAndRemove is called even when
  // the item is missing, and its result is returned.
  if (SkipsEmpty(record.basic) && !Helper::Contains(NameAt(name), record.items)) return ulo::result::kFalse;
  return Helper::GetByNameAndRemove(NameAt(name), record.items, bytes);
}

ulo::ResultCode SensitiveSerializeDevice(SensitiveSerializationContext& context,
                                         const sensitive::DevicePersistent& persistent,
                                         insensitive::Device& device) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::`anonymous-namespace'::SensitiveSerializeDevice", {},
                           kPrint);
  // A separate WriteHolder built from context.basic carries the device section, so the section is
  // serialized apart from the clear record. Its child is the section root.
  auto holder = context::MakeUnique<DeviceSerializer::WriteHolder>(context.basic);
  ULO_FAIL_IF(op, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(op, holder->CreateChildContext()) << "Failed to create child context";
  auto& section = *holder->child;
  // The section keeps the whole DevicePolicies (sso, password strength and authentication). The
  // clear record keeps only the max failed attempt count.
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeStepchild<DevicePolicySerializer>(NameAt(kPolicy), persistent.policy,
                                                                                 section))
      << "Failed to save policy";
  ULO_RETURN_IF_FAILED(op, AppendOptionalBytes(kCustomData, persistent.customData, section)) << "failed to add item";
  ULO_RETURN_IF_FAILED(op, AppendOptionalBytes(kRedepositionCreationData, persistent.redepositionData, section))
      << "failed to add item";
  // The serialized section goes into secureScratch, which is the plaintext buffer
  // EncryptSerializedSensitiveData reads next.
  ULO_RETURN_IF_FAILED(op, holder->SaveChildContext(holder->converters.secureScratch)) << "Failed to save items";
  // Encrypts with the device section descriptor, context.random and context.serviceDataKey, and
  // writes the ciphertext and IV into device. The clear copies below run only if this step
  // succeeds.
  if (const ulo::ResultCode rc = impl::EncryptSerializedSensitiveData(
          op, impl::kDeviceSection, context.random, context.serviceDataKey,
          holder->converters.secureScratch, {device.encryptedSensitiveData, device.encryptedSensitiveDataIv});
      ulo::Failed(rc))
    return op.Return(rc);
  ULO_RETURN_IF_FAILED(op, CopyBytes(persistent.diskId, device.diskId)) << "Failed to copy disk id";
  ULO_RETURN_IF_FAILED(op, CopyBytes(persistent.recoveryData, device.recoveryData))
      << "Failed to copy disk access recovery data";
  ULO_RETURN_IF_FAILED(op, CopyBytes(persistent.plainCustomData, device.plainCustomData))
      << "Failed to copy plainCustomData";
  // Keeps the clear authentication-policy in step with the encrypted policy. For example, a
  // maxFailedAttemptCount of 10 stores 10 in both places.
  device.authenticationPolicy = persistent.policy.authenticationPolicies.maxFailedAttemptCount;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SensitiveDeserializeDeviceData(SensitiveDeserializationContext& context,
                                               const insensitive::Device& device,
                                               sensitive::DevicePersistent& persistent) noexcept {
  ulo::trace::Operation op(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::SensitiveDeserializeDeviceData", {}, kPrint);
  auto holder = context::MakeUnique<DeviceSerializer::ReadHolder>(context.basic);
  ULO_FAIL_IF(op, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to create context";
  // Declared after the holder is allocated and before decryption. Its destructor therefore runs on
  // every return path once the plaintext is in secureScratch.
  const impl::SectionItemsWipe<DeviceSerializer::ReadHolder> wipe(*holder);
  // Uses the same section descriptor and service data key as SensitiveSerializeDevice. The
  // plaintext lands in secureScratch, and the child record is loaded from there.
  ULO_RETURN_IF_FAILED(op, impl::kDeviceSection.decrypt(context.serviceDataKey, device.encryptedSensitiveDataIv,
                                                        device.encryptedSensitiveData,
                                                        holder->converters.secureScratch))
      << "Failed to decrypt sensitive data";
  ULO_RETURN_IF_FAILED(op, holder->LoadChildContext(holder->converters.secureScratch)) << "Failed to load child context";
  auto& section = *holder->child;
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeStepchild<DevicePolicySerializer>(NameAt(kPolicy), section,
                                                                                   persistent.policy));
  ULO_RETURN_IF_FAILED(op, TakeOptionalBytes(kCustomData, section, persistent.customData)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeOptionalBytes(kRedepositionCreationData, section, persistent.redepositionData))
      << "Failed to handle item";
  // The clear fields are copied into persistent only after the section has parsed. A decrypt or
  // parse failure therefore leaves persistent's disk id, recovery data and plain custom data
  // unchanged.
  ULO_RETURN_IF_FAILED(op, CopyBytes(device.diskId, persistent.diskId)) << "Failed to copy disk id";
  ULO_RETURN_IF_FAILED(op, CopyBytes(device.recoveryData, persistent.recoveryData))
      << "Failed to copy disk access recovery data";
  ULO_RETURN_IF_FAILED(op, CopyBytes(device.plainCustomData, persistent.plainCustomData));
  // Runs after the policy and both optional items have been read, so it sees only what those reads
  // left in the section.
  ULO_RETURN_IF_FAILED(op, section.CheckUnknownItems()) << "Failed to check unknown items";
  return op.Return(ulo::result::kNoError);
}

}  // namespace

ulo::ResultCode DeviceSerializer::InsensitiveSerialize(const insensitive::Device& device, WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DeviceSerializer::InsensitiveSerialize", {}, kPrint);
  // The clear record holds, in order: accounts, drbg, keys, then the device fields.
  // InsensitiveDeserialize expects the same order.
  ULO_RETURN_IF_FAILED(op, holder.CreateChildContext()) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeChild<AccountSerializer>(NameAt(kAccounts), device.accounts,
                                                                        *holder.child))
      << "Failed to serialize accounts";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeOtherData(*holder.child, device)) << "Failed to serialize other data";
  ULO_RETURN_IF_FAILED(op, holder.SaveChildContext()) << "Failed to save items";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DeviceSerializer::InsensitiveDeserialize(ReadHolder& holder, insensitive::Device& device) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DeviceSerializer::InsensitiveDeserialize", {}, kPrint);
  ULO_RETURN_IF_FAILED(op, holder.LoadChildContext(holder.data)) << "Failed to prepare child context context";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeChild<AccountSerializer>(NameAt(kAccounts), *holder.child,
                                                                          device.accounts))
      << "Failed to load accounts";
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeOtherData(*holder.child, device))
      << "Failed to load other accounts data";
  // Ends with DestroyChildContext rather than a direct CheckUnknownItems call; its trace message
  // says the call covers both.
  ULO_RETURN_IF_FAILED(op, holder.DestroyChildContext()) << "Failed to check unknown items and destroy child context";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DeviceSerializer::SensitiveSerialize(SensitiveSerializationContext& context,
                                                     const sensitive::DevicePersistent& persistent,
                                                     const sensitive::DeviceEphemeral& ephemeral,
                                                     insensitive::Device& device) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DeviceSerializer::SensitiveSerialize", {}, kPrint);
  // The device section is encrypted first and fills device.encryptedSensitiveData and its IV. The
  // accounts, drbg and key storage then write into their own insensitive records in device.
  ULO_RETURN_IF_FAILED(op, SensitiveSerializeDevice(context, persistent, device)) << "Failed to serialize device";
  ULO_RETURN_IF_FAILED(op, SensitiveSerializeList<AccountSerializer>(context, persistent.accounts, device.accounts))
      << "Failed to serialize accounts";
  ULO_RETURN_IF_FAILED(op, DrbgSerializer::SensitiveSerialize(context, ephemeral.drbg, device.drbg))
      << "Failed to serialize drbg";
  // Key storage is written last and takes ephemeral.serviceDataKey, while the device section above
  // was encrypted with context.serviceDataKey.
  ULO_RETURN_IF_FAILED(op, KeyStorageSerializer::SensitiveSerialize(context, ephemeral.serviceDataKey,
                                                                    persistent.keyStorage, device.keys));
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DeviceSerializer::SensitiveDeserialize(SensitiveDeserializationContext& context,
                                                       const insensitive::Device& device,
                                                       sensitive::DevicePersistent& persistent,
                                                       sensitive::DeviceEphemeral& ephemeral) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DeviceSerializer::SensitiveDeserialize", {}, kPrint);
  // Key storage is loaded first here, although it is written last. It fills
  // ephemeral.serviceDataKey and persistent.keyStorage from device.keys before the drbg, the
  // device section and the accounts are loaded.
  ULO_RETURN_IF_FAILED(op, KeyStorageSerializer::SensitiveDeserialize(context, device.keys, ephemeral.serviceDataKey,
                                                                      persistent.keyStorage))
      << "Failed to load keys";
  ULO_RETURN_IF_FAILED(op, DrbgSerializer::SensitiveDeserialize(context, device.drbg, ephemeral.drbg))
      << "Failed to load drbg";
  ULO_RETURN_IF_FAILED(op, SensitiveDeserializeDeviceData(context, device, persistent)) << "Failed to load device";
  ULO_RETURN_IF_FAILED(op, SensitiveDeserializeList<AccountSerializer>(context, device.accounts, persistent.accounts))
      << "Failed to load accounts";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
