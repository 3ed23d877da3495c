#pragma once
// The action services that the utilities factory hands out to the system service, to the
// interactive user's logon and to a managing component. Each walks one disk's
// authentication data up its layers (insensitive, read-only sensitive, writable sensitive,
// innermost) and hands the layers it makes to the caller through shared pointers.
// Every operation returns a result code, negative on failure. Serialized key material comes
// in as a byte view and is copied only into wipe-on-free storage.

#include <cstdint>
#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/facade/interfaces/action_helpers.h"
#include "auth/facade/interfaces/token.h"
#include "auth/facade/token/token_interfaces.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

class IInsensitiveData;
class IReadonlySensitiveData;
class ISensitiveData;
class IInnermostData;

// A password as UTF-16 units with a terminating NUL, in wipe-on-free storage.
using SecureText16 = core::SecureText16;

// What a managing component stores for a disk: the DEK information and the raw blob (the
// fields of RawAuthenticationData, in that order), then the disk id and the blob's digest.
struct RawAuthenticationDataEx : RawAuthenticationData {
  DiskId diskId{};
  ByteVector rawDataHash;
};

class ISystemServiceActions {
 public:
  virtual ~ISystemServiceActions() = default;
  // The disk's data encryption key and master key, proving the external key of one of the
  // data's mandates.
  virtual ulo::ResultCode GetDekAndMkByExternalKey(const ByteVector& rawData, const Key& externalKey,
                                                   DataEncryptionKey& dek, MasterKey& masterKey) noexcept = 0;
  // Sets `password` as the password of the account `userId` when single sign-on is allowed
  // for the device and the account, the account has a password credential and the password
  // is not the stored one. `masterKey` is consumed; `rawData` receives the new blob when the
  // password was changed, and `changed` tells whether it was.
  virtual ulo::ResultCode ResetUserPasswordIfSsoEnabledAndPasswordDifferent(const ByteVector& userId,
                                                                            const SecureText16& password,
                                                                            MasterKey& masterKey, ByteVector& rawData,
                                                                            bool& changed) noexcept = 0;
};

class IInteractiveUserActions {
 public:
  virtual ~IInteractiveUserActions() = default;
  virtual ulo::ResultCode Prepare(const ByteVector& rawData, std::uint32_t& authenticationPolicy,
                                  std::uint32_t& availableCredentialTypes,
                                  std::shared_ptr<IInsensitiveData>& insensitiveData) noexcept = 0;
  virtual ulo::ResultCode GetAccessRecoveryData(IInsensitiveData& data, DiskId& diskId,
                                                ByteVector& accessRecoveryData) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByMasterKeyMaterial(IInsensitiveData& data, ByteView serializedMasterKeyMaterial,
                                                          std::shared_ptr<IReadonlySensitiveData>& out) noexcept = 0;
  virtual ulo::ResultCode GetDevicePolicies(IReadonlySensitiveData& data, DeviceSecurityPolicy& policy) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByPassword(IInsensitiveData& data, const ulo_px::string16_t& loginName,
                                                 const SecureText16& password, Account& account, Credential& credential,
                                                 IntermediateKey& intermediateKey,
                                                 std::shared_ptr<IReadonlySensitiveData>& out) noexcept = 0;
  // With a token of the token manager: a facade token is made over it first.
  virtual ulo::ResultCode AuthenticateByToken(IInsensitiveData& data, const std::shared_ptr<fde::token::IToken>& token,
                                              Account& account, Credential& credential,
                                              IntermediateKey& intermediateKey,
                                              std::shared_ptr<IReadonlySensitiveData>& out) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByToken(IInsensitiveData& data, const TokenPtr& token, Account& account,
                                              Credential& credential, IntermediateKey& intermediateKey,
                                              std::shared_ptr<IReadonlySensitiveData>& out) noexcept = 0;
  virtual ulo::ResultCode CreateCredentialKey(const DrbgParams& params, CredentialKey& key) noexcept = 0;
  // `credential` points into `account.credentials` on success.
  virtual ulo::ResultCode SetUserPassword(const Key& key, const SecureText16& password, DrbgParams& params,
                                          const CredentialPolicy& policy, Account& account,
                                          Credential*& credential) noexcept = 0;
  virtual ulo::ResultCode GetUser(IReadonlySensitiveData& data, const ByteVector& userId,
                                  Account& account) noexcept = 0;
  virtual ulo::ResultCode UpdateUser(const Account& account, ISensitiveData& data,
                                     std::shared_ptr<IInnermostData>& out) noexcept = 0;
  virtual ulo::ResultCode UpdateUser(const Account& account, IReadonlySensitiveData& data,
                                     SecureByteVector& transformData,
                                     std::shared_ptr<IInnermostData>& out) noexcept = 0;
  virtual ulo::ResultCode Transform(IReadonlySensitiveData& data, SecureByteVector& transformData,
                                    std::shared_ptr<ISensitiveData>& out) noexcept = 0;
  // The master key and the data encryption key: their ids and their serialized material.
  virtual ulo::ResultCode GetKeys(IReadonlySensitiveData& data, ByteVector& masterKeyId,
                                  SecureByteVector& serializedMasterKey, ByteVector& dekId,
                                  SecureByteVector& serializedDek) noexcept = 0;
};

class IAuthenticationDataManagementActions {
 public:
  virtual ~IAuthenticationDataManagementActions() = default;
  virtual ulo::ResultCode GetRawAuthenticationData(IReadonlySensitiveData& data,
                                                   RawAuthenticationDataEx& out) noexcept = 0;
  virtual ulo::ResultCode Prepare(const ByteVector& rawData, std::shared_ptr<IInsensitiveData>& out) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByMasterKey(IInsensitiveData& data, const MasterKey& masterKey,
                                                  std::shared_ptr<IReadonlySensitiveData>& out) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByExternalKey(IInsensitiveData& data, const ByteVector& externalKeyId,
                                                    ByteView serializedExternalKey,
                                                    std::shared_ptr<IReadonlySensitiveData>& out,
                                                    IntermediateKey* intermediateKey) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByPassword(IInsensitiveData& data, const ulo_px::string16_t& loginName,
                                                 const SecureText16& password,
                                                 std::shared_ptr<IReadonlySensitiveData>& out,
                                                 IntermediateKey* intermediateKey) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByToken(IInsensitiveData& data, const TokenPtr& token,
                                              std::shared_ptr<IReadonlySensitiveData>& out,
                                              IntermediateKey* intermediateKey) noexcept = 0;
  // `transformData` is taken over.
  virtual ulo::ResultCode Transform(IReadonlySensitiveData& source, SecureByteVector& transformData,
                                    std::shared_ptr<ISensitiveData>& out) noexcept = 0;
  virtual ulo::ResultCode GetInvolvedEncryptionKeyIds(IReadonlySensitiveData& data, List<ByteVector>& ids) noexcept = 0;
  virtual ulo::ResultCode GetInnermostData(ISensitiveData& source, const List<Key>& externalKeys,
                                           std::shared_ptr<IInnermostData>& out) noexcept = 0;
  virtual ulo::ResultCode GetUser(IReadonlySensitiveData& data, const ByteVector& userId,
                                  Account& account) noexcept = 0;
  virtual ulo::ResultCode UpdateUser(const Account& account, ISensitiveData& data) noexcept = 0;
  // New data for a disk in memory only; an empty external key or DEK is left out.
  virtual ulo::ResultCode CreateNew(const DiskId& diskId, const DrbgParams& params, const MasterKey& masterKey,
                                    const Key& externalKey, const DataEncryptionKey& dek,
                                    std::shared_ptr<IInnermostData>& out) noexcept = 0;
  // Known user ids are updated, the others added, in list order; what was written before a
  // failure stays written.
  virtual ulo::ResultCode SetAccounts(const List<Account>& accounts, ISensitiveData& data) noexcept = 0;
  // In the order of the data's account identifiers.
  virtual ulo::ResultCode GetAccounts(IReadonlySensitiveData& data, List<Account>& accounts) noexcept = 0;
};

}  // namespace fde::auth::facade
