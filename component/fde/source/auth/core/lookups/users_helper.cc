/*
 * UsersHelper::Find maps a pointer triple found in the insensitive records onto the decrypted
 * account list. It hashes each decrypted sid, credential id and key id with the same
 * SecurityHelper hashers and compares the result with the hashes the query carries. Delete and the
 * free counting and search functions work directly on decrypted sids and credential ids.
 * NoteSidCount reports a sid that was found on an unexpected number of accounts.
 */
#include "auth/core/lookups/users_helper.h"

#include "auth/core/common/security_helper.h"
#include "auth/core/converter/sensitive_converter.h"

namespace fde::auth::core::sensitive {
namespace {

// Trace level of the sid-count warning; the note is written only when tracing at this level yields
// a line.
constexpr ulo::TraceLevel kSidCountLevel = 600;

}  // namespace

void NoteSidCount(const ulo::trace::Function& fn, std::size_t count, const ByteVector& sid) noexcept {
  if (auto line = fn.Note(kSidCountLevel); line) {
    line << "Found " << count << " records for SID ";
    line.record().AppendByteList(sid.data(), sid.data() + sid.size(), static_cast<std::uint32_t>(sid.size()), 0);
  }
}

ulo::ResultCode UsersHelper::Find(const List<Account>& accounts, const insensitive::AccountHelper::Match& query,
                                  Match& result) noexcept {
  ulo::trace::Operation op("fde::auth::core::sensitive::UsersHelper::Find", {}, ulo::trace_level::kPrint);
  Match found;
  // A query without an account names nothing; the empty result is returned as a success, not an
  // error.
  if (query.account == nullptr) {
    result = found;
    return op.Return(ulo::result::kNoError);
  }
  // `hash` is reused by all three hashers, and each call replaces its contents.
  ByteVector hash;
  const Account* owner = nullptr;
  for (const Account& account : accounts) {
    ULO_RETURN_IF_FAILED(op, SecurityHelper::UserIdHasher(account.sid, hash)) << "Failed to hash user id";
    if (!BytesEqual(hash, query.account->hashedUserId)) {
      // When the stored hash is empty, every account passes this test and goes on to the
      // credential search.
      if (!query.account->hashedUserId.empty()) {
        op.Note() << "Account has different hashed user id! Skipped";
        continue;
      }
      op.Note() << "Account has empty hashed user id! (v33 compatibility)";
    }
    // Set for every passing account, so when no credential is found the last passing account is
    // the one kept.
    found.account = &account;
    // With no credential in the query, the search only picks the account.
    if (query.credential == nullptr) continue;
    for (const Credential& credential : account.authenticationItems) {
      ULO_RETURN_IF_FAILED(op, SecurityHelper::CredentialIdHasher(credential.credentialId, hash))
          << "Failed to hash credential id";
      if (!BytesEqual(hash, query.credential->hashedCredentialId)) continue;
      const EncryptedKey* keyFound = nullptr;
      if (query.key != nullptr) {
        for (const EncryptedKey& key : credential.encryptedKeys) {
          ULO_RETURN_IF_FAILED(op, SecurityHelper::UserKeyIdHasher(key.encryptedKeyId, hash))
              << "Failed to hash key id";
          // There is no break: when several keys match, the last one is kept.
          if (BytesEqual(hash, query.key->hashedEncryptedKeyId)) keyFound = &key;
        }
      }
      // A later match replaces an earlier one, but never a credential holding the key by
      // one that does not: the three parts of the result belong together.
      if (keyFound != nullptr || found.key == nullptr) {
        // Example: account A holds the credential without the key and account B holds it with the
        // key. B replaces A, and a later account C without the key does not replace B.
        owner = &account;
        found.credential = &credential;
        found.key = keyFound;
      }
    }
  }
  // The account is the one that holds the credential found (see the header); without a
  // credential found it is the last account that passed the user id test.
  if (owner != nullptr) found.account = owner;
  result = found;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode UsersHelper::Delete(std::uint32_t accountType, const ByteVector& sid, List<Account>& accounts) noexcept {
  ulo::trace::Operation op("fde::auth::core::sensitive::UsersHelper::Delete", {}, ulo::trace_level::kPrint);
  sensitive::Account* end = RemoveAccounts(accounts.begin(), accounts.end(), accountType, sid);
  // RemoveAccounts returns the end of the kept range; if that equals the list's end, nothing
  // matched.
  if (end == accounts.end()) return op.Return(1);
  // Erases from the first removed position, for as many entries as were removed.
  accounts.erase(static_cast<std::size_t>(end - accounts.begin()), static_cast<std::size_t>(accounts.end() - end));
  // Accounts of other types may still carry the sid; any that remain are noted.
  if (const std::size_t remaining = CountAccountsWithSid(accounts, sid); remaining != 0) {
    NoteSidCount(op, remaining, sid);
  }
  return op.Return(ulo::result::kNoError);
}

std::size_t CountAccountsWithSid(const List<Account>& accounts, const ByteVector& sid) noexcept {
  std::size_t count = 0;
  for (const Account& account : accounts) {
    if (BytesEqual(account.sid, sid)) ++count;
  }
  return count;
}

std::size_t CountOtherAccountsWithCredentialId(const ByteVector& sid, const List<Account>& accounts,
                                               const ByteVector& credentialId) noexcept {
  std::size_t count = 0;
  for (const Account& account : accounts) {
    if (BytesEqual(account.sid, sid)) continue;
    for (const Credential& credential : account.authenticationItems) {
      if (BytesEqual(credential.credentialId, credentialId)) {
        ++count;
        // Stops at the first hit, so an account with two such credentials counts only once.
        break;
      }
    }
  }
  return count;
}

const Account* FindAccountBySid(const List<Account>& accounts, const ByteVector& sid) noexcept {
  for (const Account& account : accounts) {
    if (BytesEqual(account.sid, sid)) return &account;
  }
  // When nothing matches, the end pointer is returned, and callers must compare against it before
  // dereferencing.
  return accounts.end();
}

Account* FindAccountBySid(List<Account>& accounts, const ByteVector& sid) noexcept {
  for (Account& account : accounts) {
    if (BytesEqual(account.sid, sid)) return &account;
  }
  return accounts.end();
}

}  // namespace fde::auth::core::sensitive
