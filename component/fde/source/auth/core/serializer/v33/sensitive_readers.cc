/*
 * Turns the encrypted parts of a 3.3 device into its sensitive model.
 * DeviceSerializer::Deserialize decrypts the key storage with the master key and takes the
 * service-data key from it. It then decrypts the device's own section and passes that key to
 * AccountSerializer, which decrypts each account and its credentials through CredentialSerializer
 * and EncryptedKeySerializer. Each level parses its plaintext with ReadSection and removes named
 * children with the Take helpers, while ItemsWipe and WipedBytes zero the parsed buffers on every
 * exit path. Results are built in heap Vars and moved into the outputs only at the end, so a
 * failure leaves the caller's objects unchanged.
 */
#include <utility>

#include "auth/core/common/security_helper.h"
#include "auth/core/common/text_bytes.h"
#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/context/sensitive_contexts.h"
#include "auth/core/serializer/v33/record_readers.h"
#include "auth/core/serializer/v33/sections.h"
#include "auth/core/serializer/v50/account_attributes_serializer.h"
#include "auth/core/serializer/v50/drbg_serializer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v33 {

namespace {

using Helper = SerializableItemHelper;

// Zeroes the items parsed out of a decrypted section before their plain buffers are freed.
class ItemsWipe {
 public:
  // Holds a reference, so the list must outlive the guard. Each user declares the guard right
  // after its list, so the guard is destroyed, and wipes, before the list frees its buffers.
  explicit ItemsWipe(ItemList& items) noexcept : items_(items) {}
  ItemsWipe(const ItemsWipe&) = delete;
  ItemsWipe& operator=(const ItemsWipe&) = delete;
  ~ItemsWipe() {
    // The full capacity is wiped, not just the size, so bytes left past the current size by
    // earlier use are cleared as well.
    for (SerializableItem& item : items_) fde::crypto::WipeBytes(item.data().data(), item.data().capacity());
  }

 private:
  ItemList& items_;
};

// A plain buffer that held bytes of a decrypted section, zeroed when it goes.
struct WipedBytes {
  ByteVector bytes;
  WipedBytes() noexcept = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  // Runs on every return path of the function that owns the buffer, including the early returns
  // after a failed take or append.
  ~WipedBytes() { fde::crypto::WipeAndFree(bytes); }
};

// Copies the raw bytes of the named item into `bytes` and removes the item from `items`.
ulo::ResultCode TakeBytes(NameIndex name, ItemList& items, ByteVector& bytes) noexcept {
  return Helper::GetByNameAndRemove(NameAt(name), items, bytes);
}

// The password usage values of the device, applied to its password credentials.
struct PasswordUsage {
  std::uint32_t expirationPeriod = 0;
  // Both flags are only ever filled through TakeFlag, so they hold 0 or 1.
  std::uint8_t allowSamePassword = 0;
  std::uint8_t canChangePassword = 0;
};

// The account values that reach its password credentials.
struct UserPolicies {
  std::uint8_t mustChangePassword = 0;
  // Filled through TakeShortDateTime after a reset to DateTime{}, so an item with no data leaves
  // the default value.
  DateTime lastPasswordChange;
};

// A section nested in a decrypted one: its children, wiped when done.
ulo::ResultCode TakeNestedSection(NameIndex name, ItemList& items, ItemList& children) noexcept {
  SerializableItem section;
  // The section item is a local copy of plaintext that ItemsWipe on the parent list no longer
  // covers once it is removed, so it is wiped here.
  ulo::ResultCode rc = Helper::GetByNameAndRemove(NameAt(name), items, section);
  if (ulo::Succeeded(rc)) rc = ReadSection(ViewOf(section.data()), children);
  // This runs after both the take and the parse, whatever `rc` holds, so the section's buffer is
  // zeroed on every path.
  fde::crypto::WipeBytes(section.data().data(), section.data().capacity());
  return rc;
}

ulo::ResultCode DeserializeSsoPolicies(ItemList& items, SsoPolicies& policy) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::DeviceSerializer::Deserialize");
  ItemList children;
  // Declared after `children`, so it runs before `children` is destroyed and frees its buffers.
  const ItemsWipe wipe(children);
  ULO_RETURN_IF_FAILED(fn, TakeNestedSection(kSsoPolicies, items, children)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeFlag(kIsSsoEnabled, children, policy.isSsoEnabled)) << "Failed to handle item";
  return ulo::result::kNoError;
}

ulo::ResultCode DeserializeStrengthPolicies(ItemList& items, PasswordStrengthPolicies& policy) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::DeviceSerializer::Deserialize");
  ItemList children;
  const ItemsWipe wipe(children);
  ULO_RETURN_IF_FAILED(fn, TakeNestedSection(kPasswordStrengthPolicies, items, children)) << "Failed to handle item";
  // Each of the four counts is taken by a distinct name from the same child list. Children that
  // are not asked for are left in the list and wiped with it.
  ULO_RETURN_IF_FAILED(fn, TakeU16(kMinLength, children, policy.minLength)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeU16(kMinCapitalCharCount, children, policy.minCapitalCharCount))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeU16(kMinDigitCount, children, policy.minDigitCount)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeU16(kMinPunctuationSymbolCount, children, policy.minPunctuationSymbolCount))
      << "Failed to handle item";
  return ulo::result::kNoError;
}

ulo::ResultCode DeserializeUsagePolicies(ItemList& items, PasswordUsage& usage) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::DeviceSerializer::Deserialize");
  ItemList children;
  const ItemsWipe wipe(children);
  ULO_RETURN_IF_FAILED(fn, TakeNestedSection(kPasswordUsagePolicies, items, children)) << "Failed to handle item";
  // The usage values go into a PasswordUsage that the caller holds, not into the device policy,
  // because they are later copied onto type 1 credentials.
  ULO_RETURN_IF_FAILED(fn, TakeU32(kExpirationPeriod, children, usage.expirationPeriod)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeFlag(kAllowSamePassword, children, usage.allowSamePassword)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeFlag(kCanChangePassword, children, usage.canChangePassword)) << "Failed to handle item";
  return ulo::result::kNoError;
}

ulo::ResultCode DeserializeDevicePolicies(ItemList& section, DevicePolicies& policies, PasswordUsage& usage) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::DeviceSerializer::Deserialize");
  ItemList items;
  const ItemsWipe wipe(items);
  // The device-policies section is removed from the decrypted device items. The SSO, strength and
  // usage subsections are then removed from it in that order, and any failure stops the rest.
  ULO_RETURN_IF_FAILED(fn, TakeNestedSection(kDevicePolicies, section, items)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, DeserializeSsoPolicies(items, policies.ssoPolicies)) << "Failed to load sso policy";
  ULO_RETURN_IF_FAILED(fn, DeserializeStrengthPolicies(items, policies.passwordStrengthPolicies));
  ULO_RETURN_IF_FAILED(fn, DeserializeUsagePolicies(items, usage));
  return ulo::result::kNoError;
}

ulo::ResultCode DeserializeUserPolicies(ItemList& section, AccountPolicies& policies, UserPolicies& user) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::AccountSerializer::Deserialize");
  ItemList items;
  const ItemsWipe wipe(items);
  ULO_RETURN_IF_FAILED(fn, TakeNestedSection(kUserPolicies, section, items)) << "Failed to handle item";
  // Reset before the take, because TakeShortDateTime keeps the seeded value when the item has no
  // data.
  user.lastPasswordChange = DateTime{};
  ULO_RETURN_IF_FAILED(fn, TakeShortDateTime(kLastPasswordChange, items, user.lastPasswordChange))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeFlag(kMustChangePassword, items, user.mustChangePassword)) << "Failed to handle item";
  // Both the disabled and SSO flags go straight into the account's policies, while the must-change
  // flag stays in `user` until the credentials exist.
  ULO_RETURN_IF_FAILED(fn, TakeFlag(kIsDisabled, items, policies.isDisabled)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeFlag(kIsSsoEnabled, items, policies.isSsoEnabled)) << "Failed to handle item";
  return ulo::result::kNoError;
}

// UTF-16 units low byte first as the writer put them; a trailing odd byte belongs to no
// unit and is dropped.
ulo::ResultCode TakeText(NameIndex name, ItemList& items, ulo_px::string16_t& text) noexcept {
  // The raw item bytes are held in a wiped buffer, so the plaintext text is cleared whether the
  // conversion below succeeds or fails.
  WipedBytes stored;
  if (const ulo::ResultCode rc = TakeBytes(name, items, stored.bytes); ulo::Failed(rc)) return rc;
  WipedBytes even;
  // Rounds the length down to a multiple of two. For example, 7 stored bytes give 7 / 2 * 2 = 6
  // bytes, or 3 units, and 0 bytes give an empty append.
  if (const ulo::ResultCode rc = even.bytes.append(stored.bytes.data(), stored.bytes.data() + stored.bytes.size() / 2 * 2);
      ulo::Failed(rc))
    return rc;
  // The conversion is left to the helper of the current format, fed only with the even-length
  // copy.
  return v50::StoredBytesToText(even.bytes, text);
}

ulo::ResultCode DeserializeUserAttributes(ItemList& section, AccountAttributes& attributes) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::AccountSerializer::Deserialize");
  ItemList items;
  const ItemsWipe wipe(items);
  ULO_RETURN_IF_FAILED(fn, TakeNestedSection(kUserAttributes, section, items)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeText(kUserFirstName, items, attributes.userFirstName)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeText(kUserMiddleName, items, attributes.userMiddleName)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeText(kUserLastName, items, attributes.userLastName)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeText(kUserContactPhone, items, attributes.userContactPhone)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeText(kUserContactMail, items, attributes.userContactMail)) << "Failed to handle item";
  return ulo::result::kNoError;
}

// Every element through its reader; a broken one is skipped with a trace line.
template <class Serializer, class I, class S, class... Key>
ulo::ResultCode DeserializeLegacyList2(const List<I>& insensitive, List<S>& output, const Key&... key) noexcept {
  // The trace level is kPrint, so skipped elements are reported through this operation without
  // making the call fail.
  ulo::trace::Operation op("fde::auth::core::serializer::v33::DeserializeLegacyList2", {}, ulo::trace_level::kPrint);
  List<S> built;
  // Reserved up front for the most that can be kept: one output element per input record.
  ULO_RETURN_IF_FAILED(op, built.reserve(insensitive.size())) << "Failed to resize list";
  for (std::size_t i = 0; i < insensitive.size(); ++i) {
    auto element = context::MakeUnique<S>();
    ULO_FAIL_IF(op, element == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate item";
    // The key pack is passed before the record. Account and credential lists pass the service-data
    // key, while encrypted keys pass none.
    if (const ulo::ResultCode rc = Serializer::Deserialize(key..., insensitive[i], *element); ulo::Failed(rc)) {
      // A failing element is dropped rather than failing the list. With three records where the
      // second fails, `output` gets two elements.
      op.ResultNote(rc) << "Skipping broken item #" << static_cast<std::uint64_t>(i);
      continue;
    }
    // Only allocation or append failures abort the whole list.
    ULO_RETURN_IF_FAILED(op, built.append(std::move(*element))) << "Failed to add item";
  }
  // `output` is replaced only after every record has been tried; an aborted list leaves it as it
  // was.
  output = std::move(built);
  return op.Return(ulo::result::kNoError);
}

// Password credentials follow the device's usage values (their must-change flag comes from
// the account); token credentials may always be changed and reused, and never expire.
void DeriveCredentialPolicies(List<sensitive::Account>& accounts, const PasswordUsage& usage) noexcept {
  for (sensitive::Account& account : accounts) {
    for (sensitive::Credential& credential : account.authenticationItems) {
      CredentialPolicy& policy = credential.credentialPolicy;
      // For type 1, only these three fields are overwritten, so the mustChangeNextLogon set
      // earlier by AccountSerializer survives.
      if (credential.credentialType == 1) {
        policy.canChangeCredential = usage.canChangePassword;
        policy.allowSameCredential = usage.allowSamePassword;
        policy.expirationPeriod = usage.expirationPeriod;
      } else if (credential.credentialType == 3) {
        // For type 3, the whole policy is replaced with fixed values, which discards anything set
        // earlier. Credentials of any other type keep their policy unchanged.
        policy = CredentialPolicy{1, 1, 0, 0};
      }
    }
  }
}

}  // namespace

ulo::ResultCode DeviceSerializer::Deserialize(const SecureByteVector& masterKey, const insensitive::Device& device,
                                              sensitive::DevicePersistent& persistent,
                                              sensitive::DeviceEphemeral& ephemeral) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::DeviceSerializer::Deserialize");
  struct Vars {
    sensitive::DevicePersistent persistent;
    sensitive::DeviceEphemeral ephemeral;
    SecureByteVector serviceKey;
    SecureByteVector plaintext;
    ItemList items;
    PasswordUsage usage;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  const ItemsWipe wipe(vars->items);
  sensitive::DevicePersistent& out = vars->persistent;
  // The key storage comes first because the service-data key it yields is needed to decrypt the
  // device section and every account.
  ULO_RETURN_IF_FAILED(op, KeyStorageSerializer::Deserialize(masterKey, device.keys, vars->ephemeral.serviceDataKey,
                                                             out.keyStorage))
      << "Failed to load key storage";
  // A separate copy of the key material is what decrypts the device section and, through
  // DeserializeLegacyList2, each account. The ephemeral key itself is moved out at the end.
  ULO_RETURN_IF_FAILED(op, CopyBytes(vars->ephemeral.serviceDataKey.material, vars->serviceKey))
      << "Failed to copy service key material";
  ULO_RETURN_IF_FAILED(op, DrbgSerializer::Deserialize(masterKey, device.drbg, vars->ephemeral.drbg))
      << "Failed to load drbg";
  ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptDeviceSensitiveData(vars->serviceKey, device.encryptedSensitiveDataIv,
                                                                      device.encryptedSensitiveData, vars->plaintext))
      << "Failed to decrypt sensitive data";
  // Its items are wiped by the guard declared above on every return from here on.
  ULO_RETURN_IF_FAILED(op, ReadSection(ViewOf(vars->plaintext), vars->items)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kMasterKeyId, vars->items, out.keyStorage.masterKey.id))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kDataEncryptionKeyId, vars->items, out.keyStorage.dataEncryptionKey.id))
      << "Failed to handle item";
  // Reads the device policies and fills `vars->usage`, which is applied to credentials only once
  // the accounts are loaded.
  ULO_RETURN_IF_FAILED(op, DeserializeDevicePolicies(vars->items, out.policy, vars->usage))
      << "Failed to load device policy";
  // The failed-attempt limit comes from the plain device record, not from the decrypted section.
  out.policy.authenticationPolicies.maxFailedAttemptCount = device.authenticationPolicy;
  // Accounts that fail to decrypt or parse are skipped with a trace line instead of failing the
  // device.
  ULO_RETURN_IF_FAILED(op, DeserializeLegacyList2<AccountSerializer>(device.accounts, out.accounts, vars->serviceKey))
      << "Failed to save accounts";
  // Must run after the accounts, because it edits the credentials they contain.
  DeriveCredentialPolicies(out.accounts, vars->usage);
  ULO_RETURN_IF_FAILED(op, CopyBytes(device.diskId, out.diskId)) << "Failed to copy disk id";
  ULO_RETURN_IF_FAILED(op, CopyBytes(device.recoveryData, out.recoveryData))
      << "Failed to copy disk access recovery data";
  ULO_RETURN_IF_FAILED(op, CopyBytes(device.plainCustomData, out.plainCustomData));
  // Both outputs are written only here, after every step has succeeded.
  persistent = std::move(out);
  ephemeral = std::move(vars->ephemeral);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode KeyStorageSerializer::Deserialize(const SecureByteVector& masterKey,
                                                  const insensitive::KeyStorage& keys, ServiceDataKey& serviceDataKey,
                                                  sensitive::KeyStorage& keyStorage) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::KeyStorageSerializer::Deserialize");
  struct Vars {
    ServiceDataKey service;
    sensitive::KeyStorage storage;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptServiceKey(masterKey, keys.encryptedServiceDataKey,
                                                             vars->service.material))
      << "Failed to decrypted service key";
  // An empty encrypted data-encryption key is allowed; the key's material is then left as
  // default-constructed.
  if (!keys.encryptedDataEncryptionKey.empty()) {
    ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptDek(masterKey, keys.encryptedDataEncryptionKey,
                                                        vars->storage.dataEncryptionKey.material))
        << "Failed to decrypted data encryption key";
  }
  // The master key itself is kept in the storage alongside the keys it decrypted.
  ULO_RETURN_IF_FAILED(op, CopyBytes(masterKey, vars->storage.masterKey.material)) << "Failed to copy master key";
  serviceDataKey = std::move(vars->service);
  keyStorage = std::move(vars->storage);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DrbgSerializer::Deserialize(const SecureByteVector& masterKey, const insensitive::Drbg& drbg,
                                            DrbgContextStruct& params) noexcept {
  // The size rules and the split are those of the current format.
  SensitiveDeserializationContext context(kReadContext, masterKey);
  // The context combines the fixed read context with the master key, and parsing is delegated to
  // the current format's reader.
  return v50::DrbgSerializer::SensitiveDeserialize(context, drbg, params);
}

ulo::ResultCode AccountSerializer::Deserialize(const SecureByteVector& serviceDataKey,
                                               const insensitive::Account& record,
                                               sensitive::Account& account) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::AccountSerializer::Deserialize");
  struct Vars {
    SecureByteVector plaintext;
    ItemList items;
    WipedBytes login;
    UserPolicies user;
    sensitive::Account account;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  const ItemsWipe wipe(vars->items);
  sensitive::Account& out = vars->account;
  ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptAccountSensitiveData(serviceDataKey, record.encryptedSensitiveDataIv,
                                                                       record.encryptedSensitiveData,
                                                                       vars->plaintext))
      << "Failed to decrypt sensitive data";
  ULO_RETURN_IF_FAILED(op, ReadSection(ViewOf(vars->plaintext), vars->items)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kUserSid, vars->items, out.sid)) << "Failed to handle item";
  // The login name is taken as raw bytes into a wiped buffer, then converted into `out.loginName`.
  ULO_RETURN_IF_FAILED(op, TakeBytes(kUserLoginName, vars->items, vars->login.bytes)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, BinToStr16(vars->login.bytes, out.loginName)) << "Failed to login";
  // Reads the user policies into the account, while the must-change flag is held in `vars->user`
  // for the credentials below.
  ULO_RETURN_IF_FAILED(op, DeserializeUserPolicies(vars->items, out.policies, vars->user)) << "Failed to policy";
  ULO_RETURN_IF_FAILED(op, DeserializeUserAttributes(vars->items, out.attributes)) << "Failed to attributes";
  // Reset so an item with no data yields DateTime{} rather than the default-constructed account's
  // value.
  out.lastUpdateTime = DateTime{};
  ULO_RETURN_IF_FAILED(op, TakeShortDateTime(kUserLastUpdateTime, vars->items, out.lastUpdateTime))
      << "Failed to handle item";
  // Credentials are decrypted with the same service-data key; broken ones are skipped.
  ULO_RETURN_IF_FAILED(op, DeserializeLegacyList2<CredentialSerializer>(record.credentials, out.authenticationItems,
                                                                        serviceDataKey))
      << "Failed to load credentials";
  for (sensitive::Credential& credential : out.authenticationItems) {
    // Only type 1 credentials take the account's must-change flag. The device-level usage fields
    // are added later by DeriveCredentialPolicies.
    if (credential.credentialType == 1) credential.credentialPolicy.mustChangeNextLogon = vars->user.mustChangePassword;
  }
  // The account type comes from the plain record, not the decrypted section.
  out.accountType = record.accountType;
  account = std::move(out);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode CredentialSerializer::Deserialize(const SecureByteVector& serviceDataKey,
                                                  const insensitive::Credential& record,
                                                  sensitive::Credential& credential) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::CredentialSerializer::Deserialize");
  struct Vars {
    SecureByteVector plaintext;
    ItemList items;
    ByteVector masterKeyId;
    ByteVector userKeyId;
    sensitive::Credential credential;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  const ItemsWipe wipe(vars->items);
  sensitive::Credential& out = vars->credential;
  ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptCredentialSensitiveData(
                               serviceDataKey, record.encryptedSensitiveDataIv, record.encryptedSensitiveData,
                               vars->plaintext))
      << "Failed to decrypt sensitive data";
  ULO_RETURN_IF_FAILED(op, ReadSection(ViewOf(vars->plaintext), vars->items)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kCredentialId, vars->items, out.credentialId)) << "Failed to handle item";
  // These key ids are not stored on the credential; they are copied onto each of its encrypted
  // keys below.
  ULO_RETURN_IF_FAILED(op, TakeBytes(kMasterKeyId, vars->items, vars->masterKeyId)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kUserKeyId, vars->items, vars->userKeyId)) << "Failed to handle item";
  out.credentialType = record.credentialType;
  // Starts from a default policy, which the account and device readers then fill for types 1 and
  // 3.
  out.credentialPolicy = CredentialPolicy{};
  // No key is passed: encrypted keys are copied from their records as they are, not decrypted.
  ULO_RETURN_IF_FAILED(op, DeserializeLegacyList2<EncryptedKeySerializer>(record.encryptedKeys, out.encryptedKeys))
      << "Failed to load encrypted keys";
  for (sensitive::EncryptedKey& key : out.encryptedKeys) {
    // Every encrypted key of the credential gets the same two ids from the credential's section.
    ULO_RETURN_IF_FAILED(op, CopyBytes(vars->userKeyId, key.encryptedKeyId));
    ULO_RETURN_IF_FAILED(op, CopyBytes(vars->masterKeyId, key.encryptedMasterKeyId))
        << "Failed to copy master key id";
  }
  credential = std::move(out);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode EncryptedKeySerializer::Deserialize(const insensitive::EncryptedKey& record,
                                                    sensitive::EncryptedKey& key) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::EncryptedKeySerializer::Deserialize");
  auto fresh = context::MakeUnique<sensitive::EncryptedKey>();
  ULO_FAIL_IF(op, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // Builds a heap copy of the record's fields and moves it into `key` only after both byte copies
  // succeed.
  fresh->status = record.status;
  fresh->encryptedKeyWrappingType = record.encryptedKeyWrappingType;
  ULO_RETURN_IF_FAILED(op, CopyBytes(record.encryptedKeyMaterial, fresh->encryptedKeyMaterial))
      << "Failed to copy encrypted key material";
  ULO_RETURN_IF_FAILED(op, CopyBytes(record.encryptedMasterKeyMaterial, fresh->encryptedMasterKeyMaterial))
      << "Failed to copy encrypted master key material";
  fresh->creationTime = record.creationTime;
  key = std::move(*fresh);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v33
