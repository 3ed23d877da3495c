#pragma once
// The helpers that the actions share (credential blocks, accounts, mandates) and the
// recovery actions. Passwords are secure texts; serialized key material comes in as a byte
// view and is copied only into secure storage. DRBG parameters serve one wrapping: a
// successful wrapping leaves the caller's parameters empty.

#include <cstdint>
#include <memory>
#include <span>

#include "auth/core/common/byte_strings.h"
#include "auth/facade/interfaces/token.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

class IInsensitiveData;
class IReadonlySensitiveData;

// Bytes read in place: serialized key material, never kept outside secure storage.
using ByteView = std::span<const unsigned char>;

// Builds one credential block: a credential with exactly one active wrapped key, stamped
// with the time read right after the wrapping. Outputs are written only on success.
class ICredentialHelper {
 public:
  virtual ~ICredentialHelper() = default;
  virtual ulo::ResultCode CreateByPassword(const Key& key, const ByteVector& credentialId,
                                           const core::SecureText16& password, DrbgParams& params,
                                           Credential& out) noexcept = 0;
  // The credential id is the login name's.
  virtual ulo::ResultCode CreateByPassword(const Key& key, const ulo_px::string16_t& loginName,
                                           const core::SecureText16& password, DrbgParams& params,
                                           Credential& out) noexcept = 0;
  virtual ulo::ResultCode CreateByToken(const Key& key, const TokenPtr& token, const ByteVector& tokenKeyId,
                                        DrbgParams& params, Credential& out) noexcept = 0;
  // A DER certificate; the credential id is its public key's.
  virtual ulo::ResultCode CreateByCertificate(const Key& key, const ByteVector& certificate, DrbgParams& params,
                                              Credential& out) noexcept = 0;
  virtual ulo::ResultCode SetCredentialId(const ulo_px::string16_t& loginName, ByteVector& credentialId) noexcept = 0;
};

// Edits accounts in memory; storing them is the caller's business. An in-out account is
// replaced on success and left exactly as it was on failure.
class IAccountHelper {
 public:
  virtual ~IAccountHelper() = default;
  // Retires every active key of the block's credential type; may move from `credential`.
  virtual ulo::ResultCode AddCredentialBlock(Credential& credential, Account& account) noexcept = 0;
  virtual ulo::ResultCode CreateAccountByPassword(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                                  const core::SecureText16& password, const Key& key,
                                                  DrbgParams& params, Account& out) noexcept = 0;
  virtual ulo::ResultCode CreateAccountByCertificate(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                                     const ByteVector& certificate, const Key& key,
                                                     DrbgParams& params, Account& out) noexcept = 0;
  virtual ulo::ResultCode CreateAccountByToken(const ByteVector& userId, const ulo_px::string16_t& loginName,
                                               const TokenPtr& token, const ByteVector& tokenKeyId, const Key& key,
                                               DrbgParams& params, Account& out) noexcept = 0;
  virtual ulo::ResultCode SetPassword(const core::SecureText16& password, const Key& key, DrbgParams& params,
                                      Account& account) noexcept = 0;
  virtual ulo::ResultCode SetCertificate(const ByteVector& certificate, const Key& key, DrbgParams& params,
                                         Account& account) noexcept = 0;
  virtual ulo::ResultCode SetToken(const TokenPtr& token, const ByteVector& tokenKeyId, const Key& key,
                                   DrbgParams& params, Account& account) noexcept = 0;
  // Drops deleted keys and credentials left without keys; never fails, never stamps.
  virtual ulo::ResultCode PurgeDeletedCredentialBlocks(Account& account) noexcept = 0;
  virtual ulo::ResultCode ChangeLoginName(const ulo_px::string16_t& loginName, Account& account) noexcept = 0;
  virtual ulo::ResultCode DeleteCredentialBlock(std::uint32_t credentialType, Account& account) noexcept = 0;
  // 0x8000004C when no credential has the id.
  virtual ulo::ResultCode DeleteCredentialBlock(const ByteVector& credentialId, Account& account) noexcept = 0;
  virtual ulo::ResultCode MergeCredentialLists(const List<Credential>& first, const List<Credential>& second,
                                               List<Credential>& out, List<Credential>& secondOut) noexcept = 0;
  // `changed` is set when the merge added or retired anything.
  virtual ulo::ResultCode MergeCredentials(const List<Credential>& incoming, const List<Credential>& base,
                                           List<Credential>& out, std::uint8_t& changed) noexcept = 0;
};

// Mandates: an intermediate key wrapped under an external key.
class IMandateHelper {
 public:
  virtual ~IMandateHelper() = default;
  virtual ulo::ResultCode CreateByExternalKey(const IntermediateKey& intermediateKey, const Key& externalKey,
                                              DrbgParams& params, Mandate& out) noexcept = 0;
};

// Opens a disk's authentication data for recovery and proves the master key or a password.
class IRecoveryActions {
 public:
  virtual ~IRecoveryActions() = default;
  virtual ulo::ResultCode Prepare(const ByteVector& rawData, std::shared_ptr<IInsensitiveData>& out) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByMasterKeyMaterial(IInsensitiveData& data, ByteView serializedMaterial,
                                                          std::shared_ptr<IReadonlySensitiveData>& out) noexcept = 0;
  virtual ulo::ResultCode AuthenticateByPassword(IInsensitiveData& data, const ulo_px::string16_t& loginName,
                                                 const core::SecureText16& password,
                                                 std::shared_ptr<IReadonlySensitiveData>& out) noexcept = 0;
};

}  // namespace fde::auth::facade
