/*
 * Converts authentication records between their plain form, which holds unencrypted key material,
 * and their sensitive form, and merges plain records into stored sensitive ones. Field copies go
 * through the CopyFields helpers. Convert encrypts each key's material under the master key, and
 * ConvertWithLoss copies back with the material emptied. Update keeps stored keys whose fields all
 * match and converts new ones. List operations build a local list and assign the output only when
 * every element succeeded. Two free helpers count and remove accounts over pointer ranges.
 */
#include "auth/core/converter/sensitive_converter.h"

#include <utility>

#include "auth/core/common/security_helper.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {

// Copies each listed field with CopyField, stopping at the first failure.
template <class... Pairs>
ulo::ResultCode CopyFields(Pairs&&... pairs) noexcept {
  // The fold evaluates left to right. Once rc holds a failure, each later pair keeps it without
  // calling CopyField, so the first failure is returned. With no pairs, the result is kNoError.
  ulo::ResultCode rc = ulo::result::kNoError;
  ((rc = ulo::Failed(rc) ? rc : CopyField(pairs.first, pairs.second)), ...);
  return rc;
}

// Bundles a source field and its target into a pair of references, so CopyFields writes into the
// caller's object and not into a temporary.
template <class S, class T>
std::pair<const S&, T&> Field(const S& source, T& target) noexcept {
  return {source, target};
}

// Copies the six account fields both forms share, straight into `target`. On failure, the fields
// before the failing one stay copied, and the account type is left to the caller.
template <class Source, class Target>
ulo::ResultCode CopyAccountFields(const Source& source, Target& target) noexcept {
  return CopyFields(Field(source.sid, target.sid), Field(source.loginName, target.loginName),
                    Field(source.policies, target.policies), Field(source.attributes, target.attributes),
                    Field(source.customData, target.customData), Field(source.lastUpdateTime, target.lastUpdateTime));
}

// The three credential fields both forms share; the key lists are converted separately by the
// callers.
template <class Source, class Target>
ulo::ResultCode CopyCredentialFields(const Source& source, Target& target) noexcept {
  return CopyFields(Field(source.credentialType, target.credentialType),
                    Field(source.credentialId, target.credentialId),
                    Field(source.credentialPolicy, target.credentialPolicy));
}

// The eight key fields both forms share; the unencrypted material and the encrypted master-key
// fields are handled by the callers.
template <class Source, class Target>
ulo::ResultCode CopyKeyFields(const Source& source, Target& target) noexcept {
  return CopyFields(Field(source.keyId, target.keyId), Field(source.creationTime, target.creationTime),
                    Field(source.status, target.status), Field(source.encryptedKeyId, target.encryptedKeyId),
                    Field(source.encryptedKeyWrappingType, target.encryptedKeyWrappingType),
                    Field(source.encryptedKeyMaterial, target.encryptedKeyMaterial),
                    Field(source.encryptedKeyMaterialSignature, target.encryptedKeyMaterialSignature),
                    Field(source.metadata, target.metadata));
}

// The list conversion both directions share: each element converted into a fresh one and
// moved onto a list reserved once; the output is replaced only when all succeeded.
template <class Source, class Target, class ConvertOne>
ulo::ResultCode ConvertEach(const ulo::trace::Function& fn, const List<Source>& source, List<Target>& out,
                            ConvertOne&& convert) noexcept {
  List<Target> list;
  // The reserve is skipped for an empty source, which yields an empty `out`.
  if (!source.empty()) {
    ULO_RETURN_IF_FAILED(fn, list.reserve(source.size())) << "Failed to reserve list";
  }
  for (const Source& element : source) {
    Target converted;
    ULO_RETURN_IF_FAILED(fn, convert(element, converted)) << "Failed to convert item";
    ULO_RETURN_IF_FAILED(fn, list.append(std::move(converted))) << "Failed to add item";
  }
  out = std::move(list);
  return ulo::result::kNoError;
}

// A plain key carries a credential key only when its unencrypted material is non-empty. Convert
// refuses keys without it, and the credential-list Update sends such keys to stored keys instead.
bool HasCredentialKey(const EncryptedKey& key) noexcept { return !key.unencryptedKeyMaterial.empty(); }

// The first stored key with that keyId in any credential of the account, or null.
const sensitive::EncryptedKey* FindKeyInAccount(const List<sensitive::Credential>& credentials,
                                                const ByteVector& keyId) noexcept {
  for (const sensitive::Credential& credential : credentials) {
    for (const sensitive::EncryptedKey& key : credential.encryptedKeys) {
      if (BytesEqual(key.keyId, keyId)) return &key;
    }
  }
  return nullptr;
}

// True when any key in any of the credentials has that encryptedKeyId;
// CountOtherAccountsWithEncryptedKeyId counts accounts with it.
bool FindKeyWithEncryptedKeyId(const List<sensitive::Credential>& credentials,
                               const ByteVector& encryptedKeyId) noexcept {
  for (const sensitive::Credential& credential : credentials) {
    for (const sensitive::EncryptedKey& key : credential.encryptedKeys) {
      if (BytesEqual(key.encryptedKeyId, encryptedKeyId)) return true;
    }
  }
  return false;
}

}  // namespace

namespace local {

// After the shared fields, accountType is set to kUser, so every plain account converted here
// becomes a user account.
ulo::ResultCode CopyData(const Account& source, sensitive::Account& target) noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::CopyData");
  ULO_RETURN_IF_FAILED(fn, CopyAccountFields(source, target)) << "Failed to convert";
  target.accountType = account_type::kUser;
  return ulo::result::kNoError;
}

// In this direction the account type is not carried over; only the shared fields are copied.
ulo::ResultCode CopyData(const sensitive::Account& source, Account& target) noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::CopyData");
  ULO_RETURN_IF_FAILED(fn, CopyAccountFields(source, target)) << "Failed to convert";
  return ulo::result::kNoError;
}

ulo::ResultCode CopyData(const Credential& source, sensitive::Credential& target) noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::CopyData");
  ULO_RETURN_IF_FAILED(fn, CopyCredentialFields(source, target)) << "Failed to convert";
  return ulo::result::kNoError;
}

ulo::ResultCode CopyData(const sensitive::Credential& source, Credential& target) noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::CopyData");
  ULO_RETURN_IF_FAILED(fn, CopyCredentialFields(source, target)) << "Failed to convert";
  return ulo::result::kNoError;
}

// In both directions, key copies leave unencryptedKeyMaterial and the encrypted master-key fields
// alone.
ulo::ResultCode CopyData(const EncryptedKey& source, sensitive::EncryptedKey& target) noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::CopyData");
  ULO_RETURN_IF_FAILED(fn, CopyKeyFields(source, target)) << "Failed to convert";
  return ulo::result::kNoError;
}

ulo::ResultCode CopyData(const sensitive::EncryptedKey& source, EncryptedKey& target) noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::CopyData");
  ULO_RETURN_IF_FAILED(fn, CopyKeyFields(source, target)) << "Failed to convert";
  return ulo::result::kNoError;
}

}  // namespace local

// A key without unencrypted material is refused with kInvalidArgument before `out` is touched.
// After that, the fields are copied, the master key id is recorded, and the key material is
// encrypted with a secure copy of the master key material. A later failure leaves `out` partly
// written.
ulo::ResultCode SensitiveConverter::Convert(const EncryptedKey& plain, const MasterKey& masterKey,
                                            sensitive::EncryptedKey& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::Convert");
  ULO_FAIL_IF(fn, !HasCredentialKey(plain), ulo::result::kInvalidArgument) << "Invalid Credential Key";
  ULO_RETURN_IF_FAILED(fn, local::CopyData(plain, out)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, CopyBytes(masterKey.id, out.encryptedMasterKeyId)) << "Failed to convert";
  // The secure copy is wiped as it goes out of scope, on every path.
  SecureByteVector material;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(masterKey.material, material)) << "Failed to copy key";
  ULO_RETURN_IF_FAILED(fn, SecurityHelper::EncryptMasterKey(plain.unencryptedKeyMaterial, material,
                                                            out.encryptedMasterKeyMaterial))
      << "Failed to encrypt master key";
  return ulo::result::kNoError;
}

// The credential fields are copied, then every key is converted; a single key without material
// fails the whole credential.
ulo::ResultCode SensitiveConverter::Convert(const Credential& plain, const MasterKey& masterKey,
                                            sensitive::Credential& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::Convert");
  ULO_RETURN_IF_FAILED(fn, local::CopyData(plain, out)) << "Failed to convert ";
  ULO_RETURN_IF_FAILED(fn, ConvertList(plain.encryptedKeys, masterKey, out.encryptedKeys))
      << "Failed to convert encrypted keys";
  return ulo::result::kNoError;
}

// The account fields are copied, with the type set to kUser by CopyData, then each credential is
// converted into authenticationItems.
ulo::ResultCode SensitiveConverter::Convert(const Account& plain, const MasterKey& masterKey,
                                            sensitive::Account& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::Convert");
  ULO_RETURN_IF_FAILED(fn, local::CopyData(plain, out)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, ConvertList(plain.credentials, masterKey, out.authenticationItems))
      << "Failed to convert credentials";
  return ulo::result::kNoError;
}

// Copies the shared fields and then clears the unencrypted material, so the plain key carries
// none, even if `out` held some before.
ulo::ResultCode SensitiveConverter::ConvertWithLoss(const sensitive::EncryptedKey& key, EncryptedKey& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::ConvertWithLoss");
  ULO_RETURN_IF_FAILED(fn, local::CopyData(key, out)) << "Failed to convert";
  out.unencryptedKeyMaterial = SecureByteVector();
  return ulo::result::kNoError;
}

ulo::ResultCode SensitiveConverter::ConvertWithLoss(const sensitive::Credential& credential,
                                                    Credential& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::ConvertWithLoss");
  ULO_RETURN_IF_FAILED(fn, local::CopyData(credential, out)) << "Failed to convert ";
  ULO_RETURN_IF_FAILED(fn, ConvertListWithLoss(credential.encryptedKeys, out.encryptedKeys))
      << "Failed to convert encrypted keys";
  return ulo::result::kNoError;
}

ulo::ResultCode SensitiveConverter::ConvertWithLoss(const sensitive::Account& account, Account& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::ConvertWithLoss");
  ULO_RETURN_IF_FAILED(fn, local::CopyData(account, out)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, ConvertListWithLoss(account.authenticationItems, out.credentials)) << "Failed to convert";
  return ulo::result::kNoError;
}

// Every shared field except status must equal the plain one, and the stored key must name this
// master key's id; any difference returns kNotMatched with `out` untouched. Only the status is
// then taken from the plain key, on a copy of the stored key.
ulo::ResultCode SensitiveConverter::Update(const MasterKey& masterKey, const EncryptedKey& plain,
                                           const sensitive::EncryptedKey& existing,
                                           sensitive::EncryptedKey& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::Update");
  constexpr ulo::ResultCode kNotMatched = ulo::result::kNotMatched;
  ULO_FAIL_IF(fn, !BytesEqual(existing.keyId, plain.keyId), kNotMatched) << "Different keyId";
  ULO_FAIL_IF(fn, !(existing.creationTime == plain.creationTime), kNotMatched) << "Different creationTime";
  ULO_FAIL_IF(fn, !BytesEqual(existing.encryptedKeyId, plain.encryptedKeyId), kNotMatched)
      << "Different encryptedKeyId";
  ULO_FAIL_IF(fn, existing.encryptedKeyWrappingType != plain.encryptedKeyWrappingType, kNotMatched)
      << "Different encryptedKeyWrappingType";
  ULO_FAIL_IF(fn, !BytesEqual(existing.encryptedKeyMaterial, plain.encryptedKeyMaterial), kNotMatched)
      << "Different encryptedKeyMaterial";
  ULO_FAIL_IF(fn, !BytesEqual(existing.encryptedKeyMaterialSignature, plain.encryptedKeyMaterialSignature),
              kNotMatched)
      << "Different encryptedKeyMaterialSignature";
  ULO_FAIL_IF(fn, !(existing.metadata == plain.metadata), kNotMatched) << "Different encryptedKeyMetadata";
  ULO_FAIL_IF(fn, !BytesEqual(masterKey.id, existing.encryptedMasterKeyId), kNotMatched)
      << "Different encryptedMasterKeyId";
  // The stored key is copied into a local first, so `out` changes only after assign_copy
  // succeeded.
  sensitive::EncryptedKey updated;
  ULO_RETURN_IF_FAILED(fn, updated.assign_copy(existing)) << "Failed to copy key";
  updated.status = plain.status;
  out = std::move(updated);
  return ulo::result::kNoError;
}

// Each plain key is matched to the first stored key with the same keyId. Matched keys go through
// the key Update, and unmatched ones are encrypted anew by Convert. The result follows the order
// of `plain`, and stored keys that no plain key names are not in it.
ulo::ResultCode SensitiveConverter::Update(const MasterKey& masterKey, const List<EncryptedKey>& plain,
                                           const List<sensitive::EncryptedKey>& existing,
                                           List<sensitive::EncryptedKey>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::Update");
  List<sensitive::EncryptedKey> list;
  if (!plain.empty()) {
    ULO_RETURN_IF_FAILED(fn, list.reserve(plain.size())) << "Failed to reserve list";
  }
  for (const EncryptedKey& key : plain) {
    const sensitive::EncryptedKey* stored = nullptr;
    for (const sensitive::EncryptedKey& candidate : existing) {
      if (BytesEqual(candidate.keyId, key.keyId)) {
        stored = &candidate;
        break;
      }
    }
    sensitive::EncryptedKey result;
    if (stored != nullptr) {
      ULO_RETURN_IF_FAILED(fn, Update(masterKey, key, *stored, result)) << "Update";
    } else {
      ULO_RETURN_IF_FAILED(fn, Convert(key, masterKey, result)) << "Convert";
    }
    ULO_RETURN_IF_FAILED(fn, list.append(std::move(result))) << "Failed to add item";
  }
  out = std::move(list);
  return ulo::result::kNoError;
}

// The credential fields come from the plain credential; its keys are merged against the stored
// credential's keys.
ulo::ResultCode SensitiveConverter::Update(const MasterKey& masterKey, const Credential& plain,
                                           const sensitive::Credential& existing,
                                           sensitive::Credential& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::Update");
  sensitive::Credential updated;
  ULO_RETURN_IF_FAILED(fn, local::CopyData(plain, updated)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, Update(masterKey, plain.encryptedKeys, existing.encryptedKeys, updated.encryptedKeys))
      << "Failed to update";
  out = std::move(updated);
  return ulo::result::kNoError;
}

// Credentials are matched by credentialId to the first stored one. A new credential whose keys all
// carry material is converted whole; otherwise each key is converted if it has material, or is
// matched by keyId across all stored credentials and updated. Example: new keys A (with material)
// and B (without), where B exists in a stored credential, give A encrypted anew and B copied from
// storage with the plain status.
ulo::ResultCode SensitiveConverter::Update(const MasterKey& masterKey, const List<Credential>& plain,
                                           const List<sensitive::Credential>& existing,
                                           List<sensitive::Credential>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::Update");
  List<sensitive::Credential> list;
  if (!plain.empty()) {
    ULO_RETURN_IF_FAILED(fn, list.reserve(plain.size())) << "Failed to reserve list";
  }
  for (const Credential& credential : plain) {
    const sensitive::Credential* stored = nullptr;
    for (const sensitive::Credential& candidate : existing) {
      if (BytesEqual(candidate.credentialId, credential.credentialId)) {
        stored = &candidate;
        break;
      }
    }
    sensitive::Credential result;
    if (stored != nullptr) {
      ULO_RETURN_IF_FAILED(fn, Update(masterKey, credential, *stored, result)) << "Failed to update credential";
    } else {
      std::size_t withCredentialKey = 0;
      for (const EncryptedKey& key : credential.encryptedKeys) {
        if (HasCredentialKey(key)) ++withCredentialKey;
      }
      // An empty key list gives 0 == 0, so an unmatched credential without keys goes through
      // Convert.
      if (withCredentialKey == credential.encryptedKeys.size()) {
        ULO_RETURN_IF_FAILED(fn, Convert(credential, masterKey, result)) << "Failed to convert credential";
      } else {
        ULO_RETURN_IF_FAILED(fn, local::CopyData(credential, result)) << "Failed to copy credential data";
        for (const EncryptedKey& key : credential.encryptedKeys) {
          sensitive::EncryptedKey converted;
          if (HasCredentialKey(key)) {
            ULO_RETURN_IF_FAILED(fn, Convert(key, masterKey, converted)) << "Failed to convert encrypted key";
          } else {
            // A key without material cannot be encrypted here, so it must already exist in some
            // stored credential; otherwise the whole update fails with kInvalidArgument.
            const sensitive::EncryptedKey* namesake = FindKeyInAccount(existing, key.keyId);
            ULO_FAIL_IF(fn, namesake == nullptr, ulo::result::kInvalidArgument) << "Unable to covert credential list";
            ULO_RETURN_IF_FAILED(fn, Update(masterKey, key, *namesake, converted)) << "Failed to update key";
          }
          ULO_RETURN_IF_FAILED(fn, result.encryptedKeys.append(std::move(converted))) << "Failed to add encrypted key";
        }
      }
    }
    ULO_RETURN_IF_FAILED(fn, list.append(std::move(result))) << "Failed to add item";
  }
  out = std::move(list);
  return ulo::result::kNoError;
}

// The account fields come from plain, with accountType set to kUser by CopyData; the credentials
// are merged against the stored account's authenticationItems.
ulo::ResultCode SensitiveConverter::Update(const MasterKey& masterKey, const Account& plain,
                                           const sensitive::Account& existing, sensitive::Account& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveConverter::Update");
  sensitive::Account updated;
  ULO_RETURN_IF_FAILED(fn, local::CopyData(plain, updated)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, Update(masterKey, plain.credentials, existing.authenticationItems,
                                  updated.authenticationItems))
      << "Failed to update";
  out = std::move(updated);
  return ulo::result::kNoError;
}

// ConvertList and ConvertListWithLoss differ only in the per-element conversion they pass to
// ConvertEach, so all four replace `out` only when every element converted.
ulo::ResultCode ConvertList(const List<EncryptedKey>& plain, const MasterKey& masterKey,
                            List<sensitive::EncryptedKey>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::ConvertList");
  return ConvertEach(fn, plain, out, [&](const EncryptedKey& key, sensitive::EncryptedKey& converted) {
    return SensitiveConverter::Convert(key, masterKey, converted);
  });
}

ulo::ResultCode ConvertList(const List<Credential>& plain, const MasterKey& masterKey,
                            List<sensitive::Credential>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::ConvertList");
  return ConvertEach(fn, plain, out, [&](const Credential& credential, sensitive::Credential& converted) {
    return SensitiveConverter::Convert(credential, masterKey, converted);
  });
}

// The loss is the unencrypted key material, which ConvertWithLoss clears for each key.
ulo::ResultCode ConvertListWithLoss(const List<sensitive::EncryptedKey>& keys, List<EncryptedKey>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::ConvertListWithLoss");
  return ConvertEach(fn, keys, out, [](const sensitive::EncryptedKey& key, EncryptedKey& converted) {
    return SensitiveConverter::ConvertWithLoss(key, converted);
  });
}

ulo::ResultCode ConvertListWithLoss(const List<sensitive::Credential>& credentials, List<Credential>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::core::ConvertListWithLoss");
  return ConvertEach(fn, credentials, out, [](const sensitive::Credential& credential, Credential& converted) {
    return SensitiveConverter::ConvertWithLoss(credential, converted);
  });
}

// Counts the accounts in [first, last) that hold a key with the encryptedKeyId, skipping every
// account that shares account's sid and not only `account` itself. Example: three accounts with
// other sids, two of them holding the id, give 2; an empty range gives 0.
std::size_t CountOtherAccountsWithEncryptedKeyId(const sensitive::Account* first, const sensitive::Account* last,
                                                 const ByteVector& encryptedKeyId,
                                                 const sensitive::Account& account) noexcept {
  std::size_t count = 0;
  for (; first != last; ++first) {
    if (BytesEqual(first->sid, account.sid)) continue;
    if (FindKeyWithEncryptedKeyId(first->authenticationItems, encryptedKeyId)) ++count;
  }
  return count;
}

// Compacts [first, last) in place and keeps the order of the survivors, moving each account that
// does not match both type and sid down to `kept`. It returns the new end, and the accounts from
// there to `last` are moved-from. Example: types [1, 2, 1] with all sids matching and accountType
// 1 leave the type-2 account first and return first + 1.
sensitive::Account* RemoveAccounts(sensitive::Account* first, sensitive::Account* last, std::uint32_t accountType,
                                   const ByteVector& sid) noexcept {
  sensitive::Account* kept = first;
  for (; first != last; ++first) {
    if (first->accountType == accountType && BytesEqual(first->sid, sid)) continue;
    if (kept != first) *kept = std::move(*first);
    ++kept;
  }
  return kept;
}

}  // namespace fde::auth::core
