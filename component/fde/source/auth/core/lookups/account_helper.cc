/*
 * Two searches over the insensitive records share one walk. For each account, credential and
 * encrypted key that passes the type and status filters and the predicate for its level, the walk
 * appends a pointer triple to `matches`. The lookups that take a plain identifier hash it with
 * SecurityHelper and then call the hashed form, so the walk only ever compares hashes. The
 * credential search tests only credentials, and the account search tests only accounts.
 */
#include "auth/core/lookups/account_helper.h"

#include "auth/core/common/security_helper.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::insensitive {
namespace {

// A zero filter accepts any value: Passes(0, 5) is true, Passes(3, 5) is false and Passes(3, 3) is
// true.
bool Passes(std::uint32_t filter, std::uint32_t value) noexcept { return filter == 0 || filter == value; }

// The walk both hashed lookups share: `accountMatches` and `credentialMatches` decide which
// accounts and credentials are searched; every key of the filtered status is appended.
template <class AccountTest, class CredentialTest>
ulo::ResultCode Walk(const ulo::trace::Function& fn, const List<Account>& accounts, std::uint32_t accountType,
                     std::uint32_t credentialType, std::uint32_t status, AccountTest&& accountMatches,
                     CredentialTest&& credentialMatches, AccountHelper::Matches& matches) noexcept {
  // The account test runs before any credential is visited, so a rejected account costs no
  // credential comparisons.
  for (const Account& account : accounts) {
    if (!Passes(accountType, account.accountType) || !accountMatches(account)) continue;
    for (const Credential& credential : account.credentials) {
      if (!Passes(credentialType, credential.credentialType) || !credentialMatches(credential)) continue;
      for (const EncryptedKey& key : credential.encryptedKeys) {
        if (!Passes(status, key.status)) continue;
        // The first failing append returns at once; triples appended before it stay in `matches`.
        ULO_RETURN_IF_FAILED(fn, matches.append(AccountHelper::Match{&account, &credential, &key}))
            << "Failed to add item";
      }
    }
  }
  // Finding nothing is still a success; the caller then sees the list unchanged.
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode AccountHelper::FindByHashedCredentialId(const List<Account>& accounts,
                                                        const std::uint32_t& accountType,
                                                        const std::uint32_t& credentialType,
                                                        const std::uint32_t& status,
                                                        const ByteVector& hashedCredentialId,
                                                        Matches& matches) noexcept {
  ulo::trace::Operation op("fde::auth::core::insensitive::AccountHelper::FindByHashedCredentialId", {},
                           ulo::trace_level::kPrint);
  // Every account passes here, so a credential hash held by several accounts yields one triple per
  // account and key.
  return op.Return(Walk(
      op, accounts, accountType, credentialType, status, [](const Account&) { return true; },
      [&](const Credential& credential) { return BytesEqual(credential.hashedCredentialId, hashedCredentialId); },
      matches));
}

ulo::ResultCode AccountHelper::FindByCredentialId(const List<Account>& accounts, const std::uint32_t& accountType,
                                                  const std::uint32_t& credentialType, const std::uint32_t& status,
                                                  const ByteVector& credentialId, Matches& matches) noexcept {
  ulo::trace::Operation op("fde::auth::core::insensitive::AccountHelper::FindByCredentialId", {},
                           ulo::trace_level::kPrint);
  ByteVector hash;
  // If hashing fails, nothing is searched and `matches` is left as it was.
  ULO_RETURN_IF_FAILED(op, SecurityHelper::CredentialIdHasher(credentialId, hash)) << "Failed to hash credential id";
  ULO_RETURN_IF_FAILED(op, FindByHashedCredentialId(accounts, accountType, credentialType, status, hash, matches))
      << "Failed to find items";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AccountHelper::FindByHashedAccountId(const List<Account>& accounts, const std::uint32_t& accountType,
                                                     const std::uint32_t& credentialType, const std::uint32_t& status,
                                                     const ByteVector& hashedUserId, Matches& matches) noexcept {
  ulo::trace::Operation op("fde::auth::core::insensitive::AccountHelper::FindByHashedAccountId", {},
                           ulo::trace_level::kPrint);
  // Every credential of a matching account passes, so only the type and status filters narrow them
  // down.
  return op.Return(Walk(
      op, accounts, accountType, credentialType, status,
      [&](const Account& account) { return BytesEqual(account.hashedUserId, hashedUserId); },
      [](const Credential&) { return true; }, matches));
}

ulo::ResultCode AccountHelper::FindByAccountId(const List<Account>& accounts, const std::uint32_t& accountType,
                                               const std::uint32_t& credentialType, const std::uint32_t& status,
                                               const ByteVector& sid, Matches& matches) noexcept {
  ulo::trace::Operation op("fde::auth::core::insensitive::AccountHelper::FindByAccountId", {},
                           ulo::trace_level::kPrint);
  ByteVector hash;
  // The sid is hashed with the same user id hasher that the decrypted lookup uses to match
  // hashedUserId.
  ULO_RETURN_IF_FAILED(op, SecurityHelper::UserIdHasher(sid, hash));
  ULO_RETURN_IF_FAILED(op, FindByHashedAccountId(accounts, accountType, credentialType, status, hash, matches))
      << "Failed to find items";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::insensitive
