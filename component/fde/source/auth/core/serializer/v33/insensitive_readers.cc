/*
 * Reads a format 3.3 blob's items into the insensitive records without decrypting anything.
 * DeviceSerializer::Deserialize drives it: it takes the device sections out of the root list,
 * hands them to KeyStorageSerializer, DrbgSerializer and the authentication policy reader, then
 * passes the account list to AccountSerializer. Each account hands its authentication blocks to
 * CredentialSerializer, and each credential hands its key items to EncryptedKeySerializer. Items
 * are removed from their list as they are read, and records are built in a context::MakeUnique
 * allocation and moved out only on success. The account and credential lists go through one
 * lenient list reader that drops the elements it cannot load.
 */
#include <utility>

#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/v33/record_readers.h"
#include "auth/core/serializer/v33/sections.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v33 {

namespace {

using Helper = SerializableItemHelper;

// Shorthand for the helper with the name from NameAt(name); its result is passed back unchanged.
ulo::ResultCode TakeBytes(NameIndex name, ItemList& items, ByteVector& bytes) noexcept {
  return Helper::GetByNameAndRemove(NameAt(name), items, bytes);
}

// The list at the front of `data`: its "[collection]" holds the elements, every one named
// `element`; other children are skipped, and so is an element that does not load.
template <class Serializer, class Record>
ulo::ResultCode DeserializeLegacyList(NameIndex element, ByteView data, List<Record>& output) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::DeserializeLegacyList");
  struct Vars {
    SerializableItem list;
    ItemList elements;
    ItemList others;
    List<Record> built;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  std::uint32_t consumed = 0;
  ULO_RETURN_IF_FAILED(op, vars->list.Load(data, consumed)) << "Failed to load item";
  // A first item of any other name fails the whole list with kNotFound, unlike a bad element,
  // which is only skipped.
  ULO_FAIL_IF(op, !vars->list.NameEquals(NameAt(kCollectionSection)), ulo::result::kNotFound) << "Invalid name";
  ULO_RETURN_IF_FAILED(op, Helper::LoadItems(ViewOf(vars->list.data()), vars->elements)) << "Failed to load accounts";
  // Children named element stay in elements and the rest move to others, of which only the count
  // is traced: two user-block items beside one other item give "Skipping unknown items: 1".
  ULO_RETURN_IF_FAILED(op, Helper::SeparateByName_Unsafe(NameAt(element), vars->elements, vars->others))
      << "Failed to filter unknown items";
  if (!vars->others.empty()) {
    op.Note(ulo::trace_level::kError) << "Skipping unknown items: " << static_cast<std::uint64_t>(vars->others.size());
  }
  // An allocation failure here, or in an append below, still ends the whole read.
  ULO_RETURN_IF_FAILED(op, vars->built.reserve(vars->elements.size())) << "Failed to resize";
  for (std::size_t i = 0; i < vars->elements.size(); ++i) {
    auto record = context::MakeUnique<Record>();
    ULO_FAIL_IF(op, record == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate element";
    // A failing element is skipped with its index in the trace and the loop goes on: with elements
    // #0 and #1 where #1 fails, the output holds one record.
    if (const ulo::ResultCode rc = Serializer::Deserialize(vars->elements[i], *record); ulo::Failed(rc)) {
      op.ResultNote(rc) << "Skipping broken item #" << static_cast<std::uint64_t>(i);
      continue;
    }
    ULO_RETURN_IF_FAILED(op, vars->built.append(std::move(*record))) << "Failed to add element";
  }
  // output is replaced only here, so on any returned failure the caller's list is as it was; a
  // collection with no matching elements gives an empty list.
  output = std::move(vars->built);
  return op.Return(ulo::result::kNoError);
}

// Only max-failed-attempt-count is taken from the section; any other child is ignored.
ulo::ResultCode DeserializeAuthenticationPolicy(ByteView section, std::uint32_t& maxFailedAttemptCount) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::DeviceSerializer::Deserialize");
  ItemList items;
  ULO_RETURN_IF_FAILED(fn, ReadSection(section, items)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(fn, TakeU32(kMaxFailedAttemptCount, items, maxFailedAttemptCount)) << "Failed to handle item";
  return ulo::result::kNoError;
}

// The wrapping type a stored key gets from its credential's authentication type.
std::uint32_t WrappingTypeOf(std::uint32_t authenticationType) noexcept {
  // Only authentication types 1, 3 and 5 map to a wrapping type; every other type, 2 or 4 for
  // example, gives 0.
  switch (authenticationType) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 5:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

// vars->section is reused for each nested section, so each one must be read before the next lookup
// overwrites it; a missing item of any name ends the call with its error.
ulo::ResultCode DeviceSerializer::Deserialize(ItemList& root, insensitive::Device& device) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::DeviceSerializer::Deserialize");
  struct Vars {
    ItemList items;
    ItemList sensitive;
    SerializableItem section;
    insensitive::Device device;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(fn, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  insensitive::Device& out = vars->device;
  // The device section's children go into vars->items, and the two cryptographic sections and then
  // the sensitive section are taken out of it.
  ULO_RETURN_IF_FAILED(fn, TakeSection(kServiceDeviceDataSection, root, vars->items));
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kCryptographicServiceDeviceDataSection), vars->items,
                                                      vars->section))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, KeyStorageSerializer::Deserialize(ViewOf(vars->section.data()), out.keys))
      << "Failed to load service data key";
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kCryptographicServiceDeviceDataDrbgSection), vars->items,
                                                      vars->section))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, DrbgSerializer::Deserialize(ViewOf(vars->section.data()), out.drbg));
  ULO_RETURN_IF_FAILED(fn, TakeSection(kSensitiveServiceDeviceDataSection, vars->items, vars->sensitive));
  ItemList& items = vars->sensitive;
  // The encrypted DEK lives in the sensitive section but is stored with the keys in out.keys.
  ULO_RETURN_IF_FAILED(fn, TakeBytes(kEncryptedDek, items, out.keys.encryptedDataEncryptionKey))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeBytes(kDiskId, items, out.diskId)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeBytes(kRecoveryData, items, out.recoveryData)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeBytes(kCustomData, items, out.plainCustomData)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kAuthenticationPolicies), items, vars->section))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, DeserializeAuthenticationPolicy(ViewOf(vars->section.data()), out.authenticationPolicy))
      << "Failed to load authentication policy";
  ULO_RETURN_IF_FAILED(fn, TakeBytes(kEncryptedSensitiveData, items, out.encryptedSensitiveData))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, TakeBytes(kEncryptedSensitiveDataIv, items, out.encryptedSensitiveDataIv))
      << "Failed to handle item";
  // The account list is a sibling of the device section in root, not a child of it.
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kServiceAccountDataSection), root, vars->section))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, AccountSerializer::Deserialize(ViewOf(vars->section.data()), out.accounts))
      << "Failed to load accounts";
  // device is replaced only here, so a failure before it leaves the caller's record untouched,
  // though root may already have lost the items taken so far.
  device = std::move(out);
  return ulo::result::kNoError;
}

ulo::ResultCode KeyStorageSerializer::Deserialize(ByteView section, insensitive::KeyStorage& keys) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::KeyStorageSerializer::Deserialize");
  ItemList items;
  ULO_RETURN_IF_FAILED(op, ReadSection(section, items)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kEncryptedServiceDataKey, items, keys.encryptedServiceDataKey))
      << "Failed to handle item";
  return op.Return(ulo::result::kNoError);
}

// All three sizes must be present as 32-bit values before the wrapped parameters are taken.
ulo::ResultCode DrbgSerializer::Deserialize(ByteView section, insensitive::Drbg& drbg) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::DrbgSerializer::Deserialize");
  ItemList items;
  ULO_RETURN_IF_FAILED(op, ReadSection(section, items)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, TakeU32(kEntropySize, items, drbg.entropySize)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeU32(kNonceSize, items, drbg.nonceSize)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeU32(kPersonalizationSize, items, drbg.personalizationSize)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kEncryptedDrbgParameters, items, drbg.encryptedDrbgParameters))
      << "Failed to handle item";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AccountSerializer::Deserialize(ByteView list, List<insensitive::Account>& accounts) noexcept {
  return DeserializeLegacyList<AccountSerializer>(kUserBlockItem, list, accounts);
}

// One user-block element: a missing account type, authentication blocks item, ciphertext or IV
// fails the element, and the list reader then skips it.
ulo::ResultCode AccountSerializer::Deserialize(const SerializableItem& element, insensitive::Account& account) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::AccountSerializer::Deserialize");
  struct Vars {
    ItemList items;
    ByteVector credentials;
    insensitive::Account account;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  insensitive::Account& out = vars->account;
  ULO_RETURN_IF_FAILED(op, ReadSection(ViewOf(element.data()), vars->items)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, TakeU32(kAccountType, vars->items, out.accountType)) << "Failed to handle item";
  // A missing hashed user id is only traced; the account still loads with hashedUserId as
  // constructed.
  if (const ulo::ResultCode rc = TakeBytes(kHashedUserId, vars->items, out.hashedUserId); ulo::Failed(rc)) {
    op.Failed(rc) << "Missed hashed user id";
  }
  // The blocks item's data is a list of its own; a credential in it that fails is skipped there
  // and does not fail the account.
  ULO_RETURN_IF_FAILED(op, TakeBytes(kUserAuthenticationBlocks, vars->items, vars->credentials))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, CredentialSerializer::Deserialize(ViewOf(vars->credentials), out.credentials))
      << "Failed to load credentials";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kEncryptedSensitiveData, vars->items, out.encryptedSensitiveData))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kEncryptedSensitiveDataIv, vars->items, out.encryptedSensitiveDataIv))
      << "Failed to handle item";
  account = std::move(out);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode CredentialSerializer::Deserialize(ByteView list, List<insensitive::Credential>& credentials) noexcept {
  return DeserializeLegacyList<CredentialSerializer>(kAuthenticationBlockItem, list, credentials);
}

// Everything is taken from one item list in a fixed order: type and hashed id, then the key's
// items through EncryptedKeySerializer, then the ciphertext and IV; each credential gets exactly
// one encrypted key.
ulo::ResultCode CredentialSerializer::Deserialize(const SerializableItem& element,
                                                  insensitive::Credential& credential) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::CredentialSerializer::Deserialize");
  struct Vars {
    ItemList items;
    insensitive::EncryptedKey key;
    insensitive::Credential credential;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to create stack vars";
  insensitive::Credential& out = vars->credential;
  ULO_RETURN_IF_FAILED(op, ReadSection(ViewOf(element.data()), vars->items)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, TakeU32(kAuthenticationType, vars->items, out.credentialType)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kHashedCredentialId, vars->items, out.hashedCredentialId))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, EncryptedKeySerializer::Deserialize(vars->items, vars->key))
      << "Failed to load encryptedKeys";
  // The stored wrapping type is not read but derived from the credential type, so type 3 gives 2
  // and an unlisted type gives 0.
  vars->key.encryptedKeyWrappingType = WrappingTypeOf(out.credentialType);
  ULO_RETURN_IF_FAILED(op, out.encryptedKeys.append(std::move(vars->key))) << "Failed to add loaded encryptedKeys";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kEncryptedSensitiveData, vars->items, out.encryptedSensitiveData))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kEncryptedSensitiveDataIv, vars->items, out.encryptedSensitiveDataIv))
      << "Failed to handle item";
  // Only password and token keys kept a meaningful creation time.
  if (out.credentialType != 1 && out.credentialType != 3) {
    // The default credential type 1 keeps its stored time; a type 5 credential keeps its key but
    // with DateTime{} as the time.
    for (insensitive::EncryptedKey& key : out.encryptedKeys) key.creationTime = DateTime{};
  }
  credential = std::move(out);
  return op.Return(ulo::result::kNoError);
}

// Works on the credential's own item list, so the items it takes are gone when the credential
// reader goes on to the ciphertext.
ulo::ResultCode EncryptedKeySerializer::Deserialize(ItemList& items, insensitive::EncryptedKey& key) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::EncryptedKeySerializer::Deserialize");
  ULO_RETURN_IF_FAILED(op, TakeU32(kAuthenticationStatus, items, key.status)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kHashedUserKeyId, items, key.hashedEncryptedKeyId)) << "Failed to handle item";
  ItemList innermost;
  // The master key material is the only child read from the innermost section.
  ULO_RETURN_IF_FAILED(op, TakeSection(kEncryptedInnermostData, items, innermost)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kMasterKeyData, innermost, key.encryptedMasterKeyMaterial))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeBytes(kServiceCredentialData, items, key.encryptedKeyMaterial))
      << "Failed to handle item";
  // Cleared before the read, so the key never carries a time from before this call.
  key.creationTime = DateTime{};
  ULO_RETURN_IF_FAILED(op, TakeShortDateTime(kServiceCredentialDataCreationTime, items, key.creationTime))
      << "Failed to handle item";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v33
