/*
 * Builds AuthInfo lists by turning each kind of presented secret into a lookup over the accounts
 * that keeps only active encrypted keys, and pairs the matches with a decryptor created from the
 * same secret. GetMasterKeyMaterial then takes such a decryptor and unwraps first the credential
 * key and then the master key. The three single-secret overloads share GetSingleAuthInfo and
 * differ only in the search and the decryptor factory call they pass in, while the token overload
 * loops over every key handle in the token's hive. Every path writes its outputs only after all
 * steps succeed, and any failing step returns at once.
 */
#include "auth/core/auth_info/authentication_helper.h"

#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/core/common/security_helper.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/credentials/token_helper.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/public_key_assistant.h"

namespace fde::auth::core {
namespace {

// The searches below ask only for keys with this active status.
constexpr std::uint32_t kActive = encrypted_key_status::kActive;

// The shared steps of the single-entry overloads: find the matches with `find`, make the
// decryptor with `makeDecryptor`, and replace the output by the one entry.
template <class Find, class MakeDecryptor>
ulo::ResultCode GetSingleAuthInfo(ulo::trace::Operation& op, ulo::ResultCode notFound, Find&& find,
                                  MakeDecryptor&& makeDecryptor, AuthInfoList& out) noexcept {
  AuthInfoList list;
  // The one entry is added before searching, so an allocation failure is reported before any
  // lookup runs.
  ULO_RETURN_IF_FAILED(op, list.append(AuthInfo{})) << "Failed to resize auth info list";
  insensitive::AccountHelper::Matches matches;
  ULO_RETURN_IF_FAILED(op, find(matches)) << "Failed to find data";
  // An empty match list becomes the caller's own not-found code, so each secret type reports its
  // own failure.
  ULO_FAIL_IF(op, matches.empty(), notFound) << "Failed to find account";
  // The decryptor is made only once a match exists, and is written straight into the pre-added
  // entry.
  ULO_RETURN_IF_FAILED(op, makeDecryptor(list[0].decryptor)) << "Failed to create decryptor";
  list[0].matches = std::move(matches);
  out = std::move(list);
  return op.Return(ulo::result::kNoError);
}

}  // namespace

ulo::ResultCode AuthenticationHelper::GetAuthInfo(const List<insensitive::Account>& accounts, const TokenPtr& token,
                                                  AuthInfoList& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::AuthenticationHelper::GetAuthInfo");
  // The key hive is fetched only after validation, since `token` is dereferenced on the next line.
  ULO_RETURN_IF_FAILED(op, TokenHelper::ValidateToken(token)) << "Token is not valid";
  fde::token::IKeyHive* hive = token->GetKeyHive();
  fde::token::KeyHandleList handles;
  ULO_RETURN_IF_FAILED(op, hive->GetKeyList(handles)) << "Failed to invoke keyHive.GetKeyList()";
  AuthInfoList list;
  // Reserving the handle count up front avoids reallocation; the list never needs more, since keys
  // without matches are skipped.
  if (!handles.empty()) {
    ULO_RETURN_IF_FAILED(op, list.reserve(handles.size())) << "Failed to reserve auth info list";
  }
  for (const fde::token::KeyHandle& handle : handles) {
    ByteVector exponent;
    ByteVector modulus;
    ULO_RETURN_IF_FAILED(op, hive->ExportKey(handle, exponent, modulus)) << "Failed to invoke keyHive.ExportKey()";
    ByteVector credentialId;
    // The exponent and modulus are re-encoded as ASN.1, and that encoding is the credential id
    // searched for among user accounts.
    ULO_RETURN_IF_FAILED(op, PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(exponent, modulus, credentialId))
        << "Failed to convert public key to ASN.1 format";
    insensitive::AccountHelper::Matches matches;
    ULO_RETURN_IF_FAILED(op, insensitive::AccountHelper::FindByCredentialId(
                                 accounts, account_type::kUser, credential_type::kTokenPki, kActive, credentialId,
                                 matches))
        << "Failed to find data";
    // Keys without matches are skipped, but any failing call for any key fails the whole call,
    // even after earlier keys matched.
    if (matches.empty()) continue;
    AuthInfo entry;
    // Each decryptor is bound to the token and this key handle.
    ULO_RETURN_IF_FAILED(op, CredentialKeyDecryptorFactory::Create(token, handle, entry.decryptor))
        << "Failed to create decryptor";
    entry.matches = std::move(matches);
    ULO_RETURN_IF_FAILED(op, list.append(std::move(entry))) << "Failed to add item to auth info list";
  }
  // The result is an error only when no key of the token matched at all.
  ULO_FAIL_IF(op, list.empty(), result::kNoActiveKeyForCredential) << "Failed to find account";
  out = std::move(list);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationHelper::GetAuthInfo(const List<insensitive::Account>& accounts,
                                                  const UserIdAndPassword& secret, AuthInfoList& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::AuthenticationHelper::GetAuthInfo");
  return GetSingleAuthInfo(
      op, result::kNoActiveKeyForUser,
      [&](insensitive::AccountHelper::Matches& matches) {
        // Looks up by the account's id with the password credential type.
        return insensitive::AccountHelper::FindByAccountId(accounts, account_type::kUser, credential_type::kPassword,
                                                           kActive, secret.userId, matches);
      },
      [&](CredentialKeyDecryptorPtr& decryptor) {
        return CredentialKeyDecryptorFactory::Create(secret.password, decryptor);
      },
      out);
}

ulo::ResultCode AuthenticationHelper::GetAuthInfo(const List<insensitive::Account>& accounts,
                                                  const CredentialIdAndPassword& secret, AuthInfoList& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::AuthenticationHelper::GetAuthInfo");
  return GetSingleAuthInfo(
      op, result::kNoActiveKeyForCredential,
      [&](insensitive::AccountHelper::Matches& matches) {
        // The same search by credential id, with its own not-found code.
        return insensitive::AccountHelper::FindByCredentialId(
            accounts, account_type::kUser, credential_type::kPassword, kActive, secret.credentialId, matches);
      },
      [&](CredentialKeyDecryptorPtr& decryptor) {
        return CredentialKeyDecryptorFactory::Create(secret.password, decryptor);
      },
      out);
}

ulo::ResultCode AuthenticationHelper::GetAuthInfo(const List<insensitive::Account>& accounts,
                                                  const ExternalKey& externalKey, AuthInfoList& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::AuthenticationHelper::GetAuthInfo");
  ByteVector credentialId;
  // The id is copied into a ByteVector for the credential-id search; a copy failure returns before
  // any lookup.
  ULO_RETURN_IF_FAILED(op, CopyBytes(externalKey.id, credentialId)) << "Failed to copy key id";
  return GetSingleAuthInfo(
      op, result::kNoActiveKeyForExternalKey,
      [&](insensitive::AccountHelper::Matches& matches) {
        // External keys are searched among system accounts with the mandate credential type, not
        // among user accounts.
        return insensitive::AccountHelper::FindByCredentialId(accounts, account_type::kSystem,
                                                              credential_type::kMandate, kActive, credentialId,
                                                              matches);
      },
      [&](CredentialKeyDecryptorPtr& decryptor) {
        return CredentialKeyDecryptorFactory::Create(externalKey, decryptor);
      },
      out);
}

ulo::ResultCode AuthenticationHelper::GetMasterKeyMaterial(ICredentialKeyDecryptor& decryptor,
                                                           const insensitive::EncryptedKey& encryptedKey,
                                                           SecureByteVector& credentialKeyMaterial,
                                                           SecureByteVector& masterKeyMaterial) noexcept {
  ulo::trace::Operation op("fde::auth::core::AuthenticationHelper::GetMasterKeyMaterial");
  SecureByteVector credentialKey;
  ByteVector keyId;
  // One decryption yields both the credential key and the key id the blob carries; the id is used
  // only for the check below.
  ULO_RETURN_IF_FAILED(op, decryptor.DecryptKeyMaterialAndId(encryptedKey.encryptedKeyMaterial, credentialKey, keyId))
      << "Failed to decrypt credential key material";
  // An empty stored hash skips the comparison entirely, so `keyId` then goes unchecked.
  if (!encryptedKey.hashedEncryptedKeyId.empty()) {
    ByteVector hash;
    ULO_RETURN_IF_FAILED(op, SecurityHelper::UserKeyIdHasher(keyId, hash)) << "Failed to hash key id";
    // Compared in constant time, so the time taken does not depend on where the hashes first
    // differ.
    ULO_FAIL_IF(op, !BytesEqualConstantTime(hash, encryptedKey.hashedEncryptedKeyId), result::kKeyIdMismatch)
        << "Different key id";
  }
  SecureByteVector masterKey;
  // Uses the credential key just recovered; a failure here still leaves both outputs untouched.
  ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptMasterKey(credentialKey, encryptedKey.encryptedMasterKeyMaterial,
                                                            masterKey))
      << "Failed to decrypt master key material";
  // Both outputs are assigned together at the end, so a caller never gets one without the other.
  credentialKeyMaterial = std::move(credentialKey);
  masterKeyMaterial = std::move(masterKey);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core
