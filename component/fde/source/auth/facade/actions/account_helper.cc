/*
 * Keeps a user Account's credential blocks: it creates accounts from a password, certificate or
 * token, replaces a block, renames the login, deletes and purges blocks, and merges credential
 * lists. Init must first supply the authentication factory, the credential helper and the system
 * utils. The credential helper builds each new block, and the system utils supply the clock that
 * PostsetAccount writes into lastUpdateTime. Nearly every method that changes an account works on
 * a copy and moves it into the caller's account only after every step has succeeded, so a failure
 * leaves the caller's account as it was. Replaced keys are not removed but marked deleted, and
 * PurgeDeletedCredentialBlocks later drops them.
 */
#include "auth/facade/actions/account_helper.h"

#include <utility>

#include "auth/facade/actions/local/copy_string.h"
#include "auth/facade/assistants/password_assistant.h"
#include "auth/facade/common/creator.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {

// The status values of EncryptedCredentialKey that this file reads and writes.
constexpr std::uint32_t kActive = 1;
constexpr std::uint32_t kDeleted = 2;

// An empty key list gives false.
bool HasActiveKey(const Credential& credential) noexcept {
  for (const EncryptedCredentialKey& key : credential.encryptedCredentialKeys) {
    if (key.status == kActive) return true;
  }
  return false;
}

// Erases, in place and keeping the order of the rest, every element that `drop` picks.
template <class T, class Drop>
void EraseIf(List<T>& list, Drop&& drop) noexcept {
  // Walks from the back so that an erase at index i does not shift the elements still to be
  // visited. The test `i-- > 0` stops after index 0 without wrapping; a size of 3 visits 2, 1, 0.
  for (std::size_t i = list.size(); i-- > 0;) {
    if (drop(list[i])) list.erase(i, 1);
  }
}

// The key is deep-copied, because the source is const and must stay as it is.
ulo::ResultCode AppendCopy(const EncryptedCredentialKey& key, List<EncryptedCredentialKey>& keys) noexcept {
  EncryptedCredentialKey copy;
  if (const ulo::ResultCode rc = copy.assign_copy(key); ulo::Failed(rc)) return rc;
  return keys.append(std::move(copy));
}

// Builds into a local list and assigns target only when every element has been copied. On failure
// target is left as it was.
ulo::ResultCode CopyList(const List<Credential>& source, List<Credential>& target) noexcept {
  List<Credential> copy;
  if (const ulo::ResultCode rc = copy.reserve(source.size()); ulo::Failed(rc)) return rc;
  for (const Credential& credential : source) {
    Credential element;
    if (const ulo::ResultCode rc = element.assign_copy(credential); ulo::Failed(rc)) return rc;
    if (const ulo::ResultCode rc = copy.append(std::move(element)); ulo::Failed(rc)) return rc;
  }
  target = std::move(copy);
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode AccountHelper::Create(std::unique_ptr<AccountHelper>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::Create");
  return creation::Allocate(fn, out);
}

// All three dependencies are required. If any is null, nothing is stored and the members keep
// their earlier values.
ulo::ResultCode AccountHelper::Init(const AuthenticationFactoryPtr& authenticationFactory,
                                    const std::shared_ptr<ICredentialHelper>& credentialHelper,
                                    const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::Init");
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kInvalidArgument)
      << "Invalid authentication factory object";
  ULO_FAIL_IF(fn, credentialHelper == nullptr, ulo::result::kInvalidArgument) << "Invalid credential helper object";
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils object";
  authenticationFactory_ = authenticationFactory;
  credentialHelper_ = credentialHelper;
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

// Releases the members in the reverse order of Init's assignments.
AccountHelper::~AccountHelper() {
  systemUtils_.reset();
  credentialHelper_.reset();
  authenticationFactory_.reset();
}

// After this, the only active keys of the block's type in the account are the block's own:
// a user holds one live secret per kind, whichever credential id carried the old one.
ulo::ResultCode AccountHelper::AddCredentialBlock(Credential& credential, Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::AddCredentialBlock");
  // Without an active key in the new block, the loop below would leave the account with no active
  // key of this type.
  ULO_FAIL_IF(fn, !HasActiveKey(credential), ulo::result::kInvalidArgument) << "No active key found";
  Account copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(account)) << "Failed to copy account";
  Credential* match = nullptr;
  // Every credential of the same type loses its active keys, whatever its id. A credential with
  // the same id is remembered; if several share it, the last one wins.
  for (Credential& existing : copy.credentials) {
    if (existing.credentialType != credential.credentialType) continue;
    for (EncryptedCredentialKey& key : existing.encryptedCredentialKeys) {
      if (key.status == kActive) key.status = kDeleted;
    }
    if (core::BytesEqual(existing.credentialId, credential.credentialId)) match = &existing;
  }
  // With a matching id, the policy is replaced and the new keys are appended after the old, now
  // deleted ones. Otherwise the whole credential is moved in.
  if (match != nullptr) {
    match->credentialPolicy = credential.credentialPolicy;
    for (const EncryptedCredentialKey& key : credential.encryptedCredentialKeys) {
      ULO_RETURN_IF_FAILED(fn, AppendCopy(key, match->encryptedCredentialKeys)) << "Failed to append credential";
    }
  } else {
    // This moves from the caller's credential, which is left moved-from even if PostsetAccount
    // later fails.
    ULO_RETURN_IF_FAILED(fn, copy.credentials.append(std::move(credential))) << "Failed to add credential";
  }
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(copy)) << "Failed to post-set account";
  account = std::move(copy);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::CreateAccountByPassword(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                                       const core::SecureText16& password, const Key& key,
                                                       DrbgParams& params, Account& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::CreateAccountByPassword");
  Account account;
  // A new account starts enabled and without SSO, because both flags are 0.
  ULO_RETURN_IF_FAILED(fn, PresetAccount(userId, loginName, 0, 0, account)) << "Failed to pre-set account";
  // PostsetAccount runs inside AddCredentialBlock and then again here, reading the clock each
  // time.
  ULO_RETURN_IF_FAILED(fn, SetCredential(account, password, key, params)) << "Failed to set password for account ";
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(account)) << "Failed to post-set account";
  out = std::move(account);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::CreateAccountByCertificate(const ByteVector& userId,
                                                          const ulo_px::string16_t& loginName,
                                                          const ByteVector& certificate, const Key& key,
                                                          DrbgParams& params, Account& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::CreateAccountByCertificate");
  Account account;
  ULO_RETURN_IF_FAILED(fn, PresetAccount(userId, loginName, 0, 0, account)) << "Failed to pre-set account";
  // Same sequence as the password variant, but the block comes from the certificate.
  ULO_RETURN_IF_FAILED(fn, SetCredential(account, certificate, key, params));
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(account)) << "Failed to post-set account";
  out = std::move(account);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::CreateAccountByToken(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                                    const TokenPtr& token, const ByteVector& tokenKeyId,
                                                    const Key& key, DrbgParams& params, Account& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::CreateAccountByToken");
  Account account;
  ULO_RETURN_IF_FAILED(fn, PresetAccount(userId, loginName, 0, 0, account)) << "Failed to pre-set account";
  // Same sequence again, with the block built from the token and its key id.
  ULO_RETURN_IF_FAILED(fn, SetCredential(account, token, tokenKeyId, key, params));
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(account)) << "Failed to post-set account";
  out = std::move(account);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::SetPassword(const core::SecureText16& password, const Key& key, DrbgParams& params,
                                           Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::SetPassword");
  Account copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(account)) << "Failed to copy account";
  // SetCredential makes its own copy again, so copy changes only if the new block was added.
  ULO_RETURN_IF_FAILED(fn, SetCredential(copy, password, key, params)) << "Failed to set password credential";
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(copy)) << "Failed to post-set account";
  account = std::move(copy);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::SetCertificate(const ByteVector& certificate, const Key& key, DrbgParams& params,
                                              Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::SetCertificate");
  Account copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(account)) << "Failed to copy account";
  ULO_RETURN_IF_FAILED(fn, SetCredential(copy, certificate, key, params)) << "Failed to set certificate credential";
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(copy)) << "Failed to post-set account";
  account = std::move(copy);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::SetToken(const TokenPtr& token, const ByteVector& tokenKeyId, const Key& key,
                                        DrbgParams& params, Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::SetToken");
  Account copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(account)) << "Failed to copy account";
  ULO_RETURN_IF_FAILED(fn, SetCredential(copy, token, tokenKeyId, key, params)) << "Failed to set token credential";
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(copy)) << "Failed to post-set account";
  account = std::move(copy);
  return ulo::result::kNoError;
}

// Works in place with no copy and leaves lastUpdateTime unchanged. Deleted keys go first, then
// every credential left without keys, including any that had none to begin with. It always returns
// kNoError.
ulo::ResultCode AccountHelper::PurgeDeletedCredentialBlocks(Account& account) noexcept {
  for (Credential& credential : account.credentials) {
    EraseIf(credential.encryptedCredentialKeys, [](const EncryptedCredentialKey& key) { return key.status == kDeleted; });
  }
  EraseIf(account.credentials, [](const Credential& credential) { return credential.encryptedCredentialKeys.empty(); });
  return ulo::result::kNoError;
}

// Only the ids follow the login: the wrapped keys stay as they are. Token and certificate
// credentials, whose ids come from their keys, never carry the login's id.
ulo::ResultCode AccountHelper::ChangeLoginName(const ulo_px::string16_t& loginName, Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::ChangeLoginName");
  // Refuses both an empty string and one whose first unit is NUL.
  ULO_FAIL_IF(fn, loginName.empty() || loginName.data()[0] == u'\0', ulo::result::kInvalidArgument)
      << "Empty login name";
  Account copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(account)) << "Failed to copy account";
  ByteVector oldId;
  // Both ids come from the same conversion, so a credential whose id was made from the old login
  // is found by byte equality.
  ULO_RETURN_IF_FAILED(fn, helpers::Login::ConvertLoginToCredentialId(copy.userLoginName, oldId))
      << "Failed to convert old login name to credential id";
  ByteVector newId;
  ULO_RETURN_IF_FAILED(fn, helpers::Login::ConvertLoginToCredentialId(loginName, newId))
      << "Failed to convert new login name to credential id";
  for (Credential& credential : copy.credentials) {
    // Credentials whose id differs from the old login's id are left as they are.
    if (!core::BytesEqual(credential.credentialId, oldId)) continue;
    ULO_RETURN_IF_FAILED(fn, core::CopyBytes(newId, credential.credentialId)) << "Failed to copy credential id";
  }
  ULO_RETURN_IF_FAILED(fn, local::CopyString(loginName, copy.userLoginName)) << "Failed to copy login name";
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(copy)) << "Failed to post-set account";
  account = std::move(copy);
  return ulo::result::kNoError;
}

// Removes every credential of this type. If there are none, the call still succeeds and still
// updates lastUpdateTime.
ulo::ResultCode AccountHelper::DeleteCredentialBlock(std::uint32_t credentialType, Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::DeleteCredentialBlock");
  Account copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(account)) << "Failed to copy account";
  EraseIf(copy.credentials,
          [&](const Credential& credential) { return credential.credentialType == credentialType; });
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(copy)) << "Failed to post-set account";
  account = std::move(copy);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::DeleteCredentialBlock(const ByteVector& credentialId, Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::DeleteCredentialBlock");
  Account copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(account)) << "Failed to copy account";
  const auto sameId = [&](const Credential& credential) {
    return core::BytesEqual(credential.credentialId, credentialId);
  };
  bool found = false;
  // Scans first, so an unknown id returns before the account or its update time is touched.
  for (const Credential& credential : copy.credentials) found = found || sameId(credential);
  // Returned directly, without a trace failure record.
  if (!found) return ulo::result::kNotFound;
  EraseIf(copy.credentials, sameId);
  ULO_RETURN_IF_FAILED(fn, PostsetAccount(copy)) << "Failed to post-set account";
  account = std::move(copy);
  return ulo::result::kNoError;
}

// out becomes a copy of second and secondOut an empty list; first is not read. secondOut is
// emptied even if the copy then fails.
ulo::ResultCode AccountHelper::MergeCredentialLists(const List<Credential>& /*first*/, const List<Credential>& second,
                                                    List<Credential>& out, List<Credential>& secondOut) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::MergeCredentialLists");
  secondOut = List<Credential>{};
  ULO_RETURN_IF_FAILED(fn, CopyList(second, out)) << "Failed to copy list";
  return ulo::result::kNoError;
}

// Deletions travel, nothing else does: a key deleted on either side stays deleted, and
// creation times and material are never taken from the incoming side.
ulo::ResultCode AccountHelper::MergeCredentials(const List<Credential>& incoming, const List<Credential>& base,
                                                List<Credential>& out, std::uint8_t& changed) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::MergeCredentials");
  List<Credential> merged;
  // Starts from base, and the incoming credentials are applied to that copy.
  ULO_RETURN_IF_FAILED(fn, CopyList(base, merged)) << "Failed to copy credentials";
  std::size_t changes = 0;
  for (const Credential& newCredential : incoming) {
    Credential* target = nullptr;
    for (Credential& credential : merged) {
      // Credentials are matched by credentialId, and the first match is used.
      if (core::BytesEqual(credential.credentialId, newCredential.credentialId)) {
        target = &credential;
        break;
      }
    }
    // An unknown credential is copied whole, with its keys, statuses and times.
    if (target == nullptr) {
      Credential copy;
      ULO_RETURN_IF_FAILED(fn, copy.assign_copy(newCredential)) << "Failed to copy credential";
      ULO_RETURN_IF_FAILED(fn, merged.append(std::move(copy))) << "Failed to add new credential";
      ++changes;
      continue;
    }
    // From a matched credential only mustChangeNextLogon is taken; every other policy field stays
    // as base has it.
    target->credentialPolicy.mustChangeNextLogon = newCredential.credentialPolicy.mustChangeNextLogon;
    for (const EncryptedCredentialKey& newKey : newCredential.encryptedCredentialKeys) {
      EncryptedCredentialKey* same = nullptr;
      for (EncryptedCredentialKey& key : target->encryptedCredentialKeys) {
        if (core::BytesEqual(key.keyId, newKey.keyId)) {
          same = &key;
          break;
        }
      }
      // A key unknown by keyId is appended whole and counts as a change.
      if (same == nullptr) {
        EncryptedCredentialKey copy;
        ULO_RETURN_IF_FAILED(fn, copy.assign_copy(newKey)) << "Failed to copy key";
        ULO_RETURN_IF_FAILED(fn, target->encryptedCredentialKeys.append(std::move(copy))) << "Failed to add new key";
        ++changes;
      } else if (same->status != newKey.status && newKey.status == kDeleted) {
        same->status = kDeleted;
        ++changes;
      }
    }
  }
  // One active key per credential: the latest created survives, the first on a tie.
  for (Credential& credential : merged) {
    EncryptedCredentialKey* survivor = nullptr;
    for (EncryptedCredentialKey& key : credential.encryptedCredentialKeys) {
      if (key.status != kActive) continue;
      if (survivor == nullptr) {
        survivor = &key;
        continue;
      }
      // For example, active keys with times 5, 9, 9: the 5 is the first survivor; the first 9 is
      // later, so the 5 is deleted; the second 9 is not later, so it is deleted. Two changes are
      // counted.
      if (survivor->creationTime < key.creationTime) {
        survivor->status = kDeleted;
        survivor = &key;
      } else {
        key.status = kDeleted;
      }
      ++changes;
    }
  }
  out = std::move(merged);
  // Any added credential or key, any deletion taken over, or any demotion within base alone makes
  // changed 1.
  changed = changes != 0 ? 1 : 0;
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::PresetAccount(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                             std::uint8_t isDisabled, std::uint8_t isSsoEnabled,
                                             Account& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::PresetAccount");
  Account account;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(userId, account.userId)) << "Failed to set up user id";
  ULO_RETURN_IF_FAILED(fn, local::CopyString(loginName, account.userLoginName)) << "Failed to set up login name";
  account.isDisabled = isDisabled;
  account.isSsoEnabled = isSsoEnabled;
  out = std::move(account);
  return ulo::result::kNoError;
}

// A clock set back must not make an account look older than a change already stored.
ulo::ResultCode AccountHelper::PostsetAccount(Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::PostsetAccount");
  // A local copy of the pointer. Without Init it fails with kNotInitialized.
  const std::shared_ptr<ISystemUtils> systemUtils = systemUtils_;
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kNotInitialized) << "Invalid system utils object";
  DateTime now;
  ULO_RETURN_IF_FAILED(fn, systemUtils->GetCurrentDateTime(now)) << "Failed to get current date time";
  // When the stored time is newer, lastUpdateTime is kept and both times are only noted. The call
  // still succeeds.
  if (now < account.lastUpdateTime) {
    if (auto line = fn.Note(); line) {
      line << "Current: ";
      line.record().AppendDateTime(now);
      line << ", Last Update: ";
      line.record().AppendDateTime(account.lastUpdateTime);
      line << ".";
    }
    return ulo::result::kNoError;
  }
  account.lastUpdateTime = now;
  return ulo::result::kNoError;
}

// A new block from the credential helper, added to a copy of the account that replaces it.
template <class MakeBlock>
ulo::ResultCode AccountHelper::AddNewBlock(MakeBlock&& makeBlock, Account& account) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AccountHelper::SetCredential");
  const AuthenticationFactoryPtr authenticationFactory = authenticationFactory_;
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kNotInitialized)
      << "Invalid authentication factory object";
  const std::shared_ptr<ICredentialHelper> credentialHelper = credentialHelper_;
  ULO_FAIL_IF(fn, credentialHelper == nullptr, ulo::result::kNotInitialized) << "Invalid credential helper object";
  Credential block;
  // The block is built before the account is copied, so a failure here costs no copy.
  ULO_RETURN_IF_FAILED(fn, makeBlock(*credentialHelper, block)) << "Failed to set up new credential block";
  Account copy;
  ULO_RETURN_IF_FAILED(fn, copy.assign_copy(account)) << "Failed to copy user account";
  IAccountHelper& self = *this;
  // AddCredentialBlock copies again and runs PostsetAccount, so the update time is set inside this
  // call.
  ULO_RETURN_IF_FAILED(fn, self.AddCredentialBlock(block, copy)) << "Failed to add credential block";
  account = std::move(copy);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountHelper::SetCredential(Account& account, const core::SecureText16& password, const Key& key,
                                             DrbgParams& params) noexcept {
  return AddNewBlock([&](ICredentialHelper& credentialHelper, Credential& block) noexcept {
    // account is captured by reference, so the login used is the one the account holds when the
    // block is made.
    return credentialHelper.CreateByPassword(key, account.userLoginName, password, params, block);
  }, account);
}

ulo::ResultCode AccountHelper::SetCredential(Account& account, const ByteVector& certificate, const Key& key,
                                             DrbgParams& params) noexcept {
  return AddNewBlock([&](ICredentialHelper& credentialHelper, Credential& block) noexcept {
    // The certificate block does not take the login.
    return credentialHelper.CreateByCertificate(key, certificate, params, block);
  }, account);
}

ulo::ResultCode AccountHelper::SetCredential(Account& account, const TokenPtr& token, const ByteVector& tokenKeyId,
                                             const Key& key, DrbgParams& params) noexcept {
  return AddNewBlock([&](ICredentialHelper& credentialHelper, Credential& block) noexcept {
    // The token block is built from the token and its key id, not from the login.
    return credentialHelper.CreateByToken(key, token, tokenKeyId, params, block);
  }, account);
}

ulo::ResultCode DefaultAccountHelperCreator::Create(const AuthenticationFactoryPtr& authenticationFactory,
                                                    const std::shared_ptr<ICredentialHelper>& credentialHelper,
                                                    const std::shared_ptr<ISystemUtils>& systemUtils,
                                                    std::shared_ptr<IAccountHelper>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultAccountHelperCreator::Create");
  // Create allocates, then Init checks and stores the three dependencies. An Init failure returns
  // its own code.
  return creation::CreateShared<AccountHelper>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<AccountHelper>& object) noexcept {
        if (const ulo::ResultCode rc = AccountHelper::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(authenticationFactory, credentialHelper, systemUtils);
      });
}

}  // namespace fde::auth::facade
