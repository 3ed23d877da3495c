#pragma once
// Reformers carry one disk's authentication data from one layer to the next: the
// authentication reformers prove a credential against insensitive data and load its
// read-only sensitive data; the sensitive-data reformer makes writable data of it, and the
// innermost-data reformer innermost data with a list of plain external keys.

#include <memory>

#include "auth/facade/data/innermost_data_interface.h"
#include "auth/facade/data/insensitive_data_interface.h"
#include "auth/facade/data/readonly_sensitive_data_interface.h"
#include "auth/facade/interfaces/token.h"

namespace fde::auth::facade {

class AuthenticatorHelper;

// The operations every authentication reformer has, whatever credential it holds.
class IAuthenticationReformer {
 public:
  virtual ~IAuthenticationReformer() = default;
  // Authenticates and loads. The user id, credential id and intermediate key of the
  // credential that opened the data are optional outputs (null when not wanted).
  virtual ulo::ResultCode Reform(IInsensitiveData& data, ByteVector* userId, ByteVector* credentialId,
                                 IntermediateKey* key, std::shared_ptr<IReadonlySensitiveData>& out) noexcept = 0;
  // Authenticates only.
  virtual ulo::ResultCode Authenticate(IInsensitiveData& data) noexcept = 0;
  // Authenticates; when `holder` is given the successful authenticator moves into it.
  virtual ulo::ResultCode InternalAuthenticate(IInsensitiveData& data,
                                               std::unique_ptr<AuthenticatorHelper>* holder) noexcept = 0;
};

class ITokenAuthenticationReformer : public IAuthenticationReformer {};
class IPasswordAuthenticationReformer : public IAuthenticationReformer {};
class IExternalKeyAuthenticationReformer : public IAuthenticationReformer {};
class IMasterKeyAuthenticationReformer : public IAuthenticationReformer {};

class ISensitiveDataReformer {
 public:
  virtual ~ISensitiveDataReformer() = default;
  // 0x80000042 when the source's format cannot be written.
  virtual ulo::ResultCode Reform(IReadonlySensitiveData& source, std::shared_ptr<ISensitiveData>& out) noexcept = 0;
};

class IInnermostDataReformer {
 public:
  virtual ~IInnermostDataReformer() = default;
  // The reformer's keys first, then the source's external keys, each key once.
  virtual ulo::ResultCode Reform(IInnermostData& source, std::shared_ptr<IInnermostData>& out) noexcept = 0;
  virtual ulo::ResultCode Reform(ISensitiveData& source, std::shared_ptr<IInnermostData>& out) noexcept = 0;
};

// Which of the two password lookups a password reformer makes: by the account's user id or
// by a credential id.
struct ByUserId {};
struct ByCredentialId {};

// Makes every reformer; what an operation takes over (an rvalue reference) is moved into the
// new reformer and left empty in the caller's object once the reformer is initialized, and
// stays with the caller when the creation fails.
class IReformerFactory {
 public:
  virtual ~IReformerFactory() = default;
  virtual ulo::ResultCode CreateAuthenticationReformer(
      ByUserId, ByteVector&& userId, core::SecureText16&& password,
      std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept = 0;
  virtual ulo::ResultCode CreateAuthenticationReformer(
      ByCredentialId, ByteVector&& credentialId, core::SecureText16&& password,
      std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept = 0;
  // The login name becomes the credential id of a password credential first.
  virtual ulo::ResultCode CreateAuthenticationReformer(
      const ulo_px::string16_t& loginName, core::SecureText16&& password,
      std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept = 0;
  virtual ulo::ResultCode CreateAuthenticationReformer(
      MasterKey&& masterKey, std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept = 0;
  virtual ulo::ResultCode CreateAuthenticationReformer(
      SecureByteVector&& masterKeyMaterial, std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept = 0;
  // The token is shared, not taken over.
  virtual ulo::ResultCode CreateAuthenticationReformer(const TokenPtr& token,
                                                       std::shared_ptr<ITokenAuthenticationReformer>& out) noexcept = 0;
  virtual ulo::ResultCode CreateAuthenticationReformer(
      Key&& externalKey, std::shared_ptr<IExternalKeyAuthenticationReformer>& out) noexcept = 0;
  virtual ulo::ResultCode CreateSensitiveDataReformer(SecureByteVector&& transformData,
                                                      std::shared_ptr<ISensitiveDataReformer>& out) noexcept = 0;
  // The keys are copied.
  virtual ulo::ResultCode CreateInnermostDataReformer(const List<Key>& keys,
                                                      std::shared_ptr<IInnermostDataReformer>& out) noexcept = 0;
};

}  // namespace fde::auth::facade
