/*
 * Declares the management actions class and its creator. AuthenticationDataManagementActions is
 * made by Create, gets its one collaborator, the authentication factory, from Init, and then
 * serves the IAuthenticationDataManagementActions calls.
 * DefaultAuthenticationDataManagementActionsCreator runs both steps and hands out a shared
 * interface pointer. Calls that need the factory fail with kNotInitialized until Init succeeds,
 * while the calls that touch only a data object do not.
 */
#pragma once
// The management face of the authentication data: new data for a disk, stored data opened
// and proven with any kind of secret, steps between the data layers, the accounts in bulk,
// and data in memory turned back into the stored blob with its DEK information.

#include <memory>

#include "auth/facade/interfaces/factories.h"
#include "auth/facade/interfaces/user_actions.h"

namespace fde::auth::facade {

// Final; each override builds its result in locals and writes its output parameter only on
// success.
class AuthenticationDataManagementActions final : public IAuthenticationDataManagementActions {
 public:
  static ulo::ResultCode Create(std::unique_ptr<AuthenticationDataManagementActions>& out) noexcept;
  // 0x80000046 for an empty factory, nothing stored.
  ulo::ResultCode Init(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory) noexcept;
  ~AuthenticationDataManagementActions() override;

  ulo::ResultCode GetRawAuthenticationData(IReadonlySensitiveData& data,
                                           RawAuthenticationDataEx& out) noexcept override;
  ulo::ResultCode Prepare(const ByteVector& rawData, std::shared_ptr<IInsensitiveData>& out) noexcept override;
  ulo::ResultCode AuthenticateByMasterKey(IInsensitiveData& data, const MasterKey& masterKey,
                                          std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;
  // The id and the serialized bytes are handed together to the de-serialization step, which runs
  // before authentication and whose failure ends the call.
  ulo::ResultCode AuthenticateByExternalKey(IInsensitiveData& data, const ByteVector& externalKeyId,
                                            ByteView serializedExternalKey,
                                            std::shared_ptr<IReadonlySensitiveData>& out,
                                            IntermediateKey* intermediateKey) noexcept override;
  ulo::ResultCode AuthenticateByPassword(IInsensitiveData& data, const ulo_px::string16_t& loginName,
                                         const SecureText16& password, std::shared_ptr<IReadonlySensitiveData>& out,
                                         IntermediateKey* intermediateKey) noexcept override;
  ulo::ResultCode AuthenticateByToken(IInsensitiveData& data, const TokenPtr& token,
                                      std::shared_ptr<IReadonlySensitiveData>& out,
                                      IntermediateKey* intermediateKey) noexcept override;
  ulo::ResultCode Transform(IReadonlySensitiveData& source, SecureByteVector& transformData,
                            std::shared_ptr<ISensitiveData>& out) noexcept override;
  ulo::ResultCode GetInvolvedEncryptionKeyIds(IReadonlySensitiveData& data, List<ByteVector>& ids) noexcept override;
  // Takes writable sensitive data, the kind Transform produces, together with a list of external
  // keys.
  ulo::ResultCode GetInnermostData(ISensitiveData& source, const List<Key>& externalKeys,
                                   std::shared_ptr<IInnermostData>& out) noexcept override;
  ulo::ResultCode GetUser(IReadonlySensitiveData& data, const ByteVector& userId, Account& account) noexcept override;
  ulo::ResultCode UpdateUser(const Account& account, ISensitiveData& data) noexcept override;
  // The master key must hold 32 bytes of material, checked before anything else.
  ulo::ResultCode CreateNew(const DiskId& diskId, const DrbgParams& params, const MasterKey& masterKey,
                            const Key& externalKey, const DataEncryptionKey& dek,
                            std::shared_ptr<IInnermostData>& out) noexcept override;
  // Updates the accounts whose userId is already stored and adds the rest, in the given order.
  ulo::ResultCode SetAccounts(const List<Account>& accounts, ISensitiveData& data) noexcept override;
  ulo::ResultCode GetAccounts(IReadonlySensitiveData& data, List<Account>& accounts) noexcept override;

 private:
  // Empty from Create until Init; every factory-based action checks it through a local copy.
  std::shared_ptr<IAuthenticationFactory> authenticationFactory_;
};

struct DefaultAuthenticationDataManagementActionsCreator {
  static ulo::ResultCode Create(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                std::shared_ptr<IAuthenticationDataManagementActions>& out) noexcept;
};

}  // namespace fde::auth::facade
