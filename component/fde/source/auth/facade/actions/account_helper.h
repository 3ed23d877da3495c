/*
 * Declares the account helper behind IAccountHelper. Create hands out an instance, and Init gives
 * it the authentication factory, credential helper and system utilities, which it keeps as shared
 * pointers. DefaultAccountHelperCreator takes the same three collaborators and returns the helper
 * through the interface type. The private members can be reached only from inside the class: a
 * static preset that works from its arguments alone, a postset that can use the collaborators, one
 * SetCredential per credential kind, and a block-adding template.
 */
#pragma once
// Account edits in memory: every edit but the purge works on a copy that replaces the
// caller's account only when all its steps succeeded, and stamps the account's last update
// time, which never moves back.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/action_helpers.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

using AuthenticationFactoryPtr = std::shared_ptr<IAuthenticationFactory>;

// Final and held through IAccountHelper; every public member is a noexcept override, so failures
// arrive only as result codes.
class AccountHelper final : public IAccountHelper {
 public:
  // Fills a unique_ptr instead of returning one, so a failure can come back as a result code; the
  // collaborators are given separately through Init.
  static ulo::ResultCode Create(std::unique_ptr<AccountHelper>& out) noexcept;
  // All three collaborators are needed (0x80000046, nothing stored).
  ulo::ResultCode Init(const AuthenticationFactoryPtr& authenticationFactory,
                       const std::shared_ptr<ICredentialHelper>& credentialHelper,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ~AccountHelper() override;

  ulo::ResultCode AddCredentialBlock(Credential& credential, Account& account) noexcept override;
  // The three creators differ only in the credential: a password, a certificate's bytes, or a
  // token with its key id. The DRBG parameters are a non-const reference, so a call may change
  // them.
  ulo::ResultCode CreateAccountByPassword(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                          const core::SecureText16& password, const Key& key, DrbgParams& params,
                                          Account& out) noexcept override;
  ulo::ResultCode CreateAccountByCertificate(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                             const ByteVector& certificate, const Key& key, DrbgParams& params,
                                             Account& out) noexcept override;
  ulo::ResultCode CreateAccountByToken(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                       const TokenPtr& token, const ByteVector& tokenKeyId, const Key& key,
                                       DrbgParams& params, Account& out) noexcept override;
  // The Set members mirror the creators' credential arguments but act on an existing account; each
  // has a private SetCredential overload with the same inputs.
  ulo::ResultCode SetPassword(const core::SecureText16& password, const Key& key, DrbgParams& params,
                              Account& account) noexcept override;
  ulo::ResultCode SetCertificate(const ByteVector& certificate, const Key& key, DrbgParams& params,
                                 Account& account) noexcept override;
  ulo::ResultCode SetToken(const TokenPtr& token, const ByteVector& tokenKeyId, const Key& key, DrbgParams& params,
                           Account& account) noexcept override;
  ulo::ResultCode PurgeDeletedCredentialBlocks(Account& account) noexcept override;
  ulo::ResultCode ChangeLoginName(const ulo_px::string16_t& loginName, Account& account) noexcept override;
  ulo::ResultCode DeleteCredentialBlock(std::uint32_t credentialType, Account& account) noexcept override;
  ulo::ResultCode DeleteCredentialBlock(const ByteVector& credentialId, Account& account) noexcept override;
  // Both inputs are const, so merging never edits the given lists; MergeCredentials reports
  // through a byte flag in `changed`.
  ulo::ResultCode MergeCredentialLists(const List<Credential>& first, const List<Credential>& second,
                                       List<Credential>& out, List<Credential>& secondOut) noexcept override;
  ulo::ResultCode MergeCredentials(const List<Credential>& incoming, const List<Credential>& base,
                                   List<Credential>& out, std::uint8_t& changed) noexcept override;

 private:
  // Static, so no collaborator is reachable: the account is filled from the id, the login name and
  // the two byte flags alone.
  static ulo::ResultCode PresetAccount(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                       std::uint8_t isDisabled, std::uint8_t isSsoEnabled, Account& out) noexcept;
  ulo::ResultCode PostsetAccount(Account& account) noexcept;
  ulo::ResultCode SetCredential(Account& account, const core::SecureText16& password, const Key& key,
                                DrbgParams& params) noexcept;
  ulo::ResultCode SetCredential(Account& account, const ByteVector& certificate, const Key& key,
                                DrbgParams& params) noexcept;
  ulo::ResultCode SetCredential(Account& account, const TokenPtr& token, const ByteVector& tokenKeyId,
                                const Key& key, DrbgParams& params) noexcept;
  // The block maker is a forwarding reference, so any callable, including a lambda, can be passed
  // without a copy.
  template <class MakeBlock>
  ulo::ResultCode AddNewBlock(MakeBlock&& makeBlock, Account& account) noexcept;

  // Shared ownership: each collaborator stays alive at least as long as the helper.
  AuthenticationFactoryPtr authenticationFactory_;
  std::shared_ptr<ICredentialHelper> credentialHelper_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

struct DefaultAccountHelperCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                const std::shared_ptr<ICredentialHelper>& credentialHelper,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IAccountHelper>& out) noexcept;
};

}  // namespace fde::auth::facade
