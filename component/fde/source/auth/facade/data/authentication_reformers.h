/*
 * Declares a template base over each reformer interface, the concrete reformers and their
 * creators. BasicAuthenticationReformer implements Reform and Authenticate through the derived
 * class's InternalAuthenticate, which receives a holder pointer. InternalInit stores the system
 * utils that Reform later passes to LoadOnly. Each concrete reformer gives the base its fully
 * qualified name for tracing, takes its credential through Init, and is built through its static
 * Create or a Default…Creator struct. The whole-key reformer reuses the material reformer's Init
 * and InternalAuthenticate and overrides only Reform.
 */
#pragma once
// The authentication reformers: each proves one credential (a token, a password under a
// credential id or a user id, an external key, the master key material or the whole master
// key) against insensitive data and loads its read-only sensitive data. The common steps
// live in BasicAuthenticationReformer; the work is an AuthenticatorHelper's.

#include <memory>
#include <string_view>

#include "auth/core/common/system_utils.h"
#include "auth/facade/data/authenticator_helper.h"
#include "auth/facade/data/reformer_interfaces.h"

namespace fde::auth::facade {

// Shared base for every reformer interface. Reform authenticates and then loads, and Authenticate
// only authenticates; derived classes supply InternalAuthenticate, which must put the proven
// authenticator into a non-null holder or Reform fails with kUnexpected.
template <class Interface>
class BasicAuthenticationReformer : public Interface {
 public:
  ulo::ResultCode Reform(IInsensitiveData& data, ByteVector* userId, ByteVector* credentialId, IntermediateKey* key,
                         std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;
  ulo::ResultCode Authenticate(IInsensitiveData& data) noexcept override {
    return this->InternalAuthenticate(data, nullptr);
  }

 protected:
  explicit BasicAuthenticationReformer(std::string_view className) noexcept : className_(className) {}
  // 0x80000046 "System utils object is not valid" for a null pointer.
  ulo::ResultCode InternalInit(const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;

  // A view, not a copy; every constructor in these classes passes a string literal, which outlives
  // the object.
  std::string_view className_;
  // Set by InternalInit and used by Reform when loading; it stays null until a successful Init.
  std::shared_ptr<ISystemUtils> systemUtils_;
};

// Proves a token: Init stores a non-null token, and InternalAuthenticate looks up candidates by
// it; a null token_ marks a reformer that has not been initialised.
class TokenAuthenticationReformer final : public BasicAuthenticationReformer<ITokenAuthenticationReformer> {
 public:
  TokenAuthenticationReformer() noexcept
      : BasicAuthenticationReformer("fde::auth::facade::TokenAuthenticationReformer") {}
  static ulo::ResultCode Create(std::unique_ptr<TokenAuthenticationReformer>& out) noexcept;
  ulo::ResultCode Init(const TokenPtr& token, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode InternalAuthenticate(IInsensitiveData& data,
                                       std::unique_ptr<AuthenticatorHelper>* holder) noexcept override;

 private:
  TokenPtr token_;
};

// The two password reformers hold the same fields; they differ in the lookup.
class PasswordAuthenticationReformer : public BasicAuthenticationReformer<IPasswordAuthenticationReformer> {
 public:
  // Shared by both password reformers; this class has no Create, and only the two derived classes
  // are created.
  ulo::ResultCode Init(ByteVector&& id, core::SecureText16&& password,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;

 protected:
  using BasicAuthenticationReformer::BasicAuthenticationReformer;

  // A credential id for Password1 and a user id for Password2; the derived class's lookup decides
  // which.
  ByteVector id_;
  // Kept in secure text for the reformer's lifetime, so the password is available on every
  // authentication.
  core::SecureText16 password_;
};

// Candidates by credential id.
class Password1AuthenticationReformer final : public PasswordAuthenticationReformer {
 public:
  Password1AuthenticationReformer() noexcept
      : PasswordAuthenticationReformer("fde::auth::facade::Password1AuthenticationReformer") {}
  static ulo::ResultCode Create(std::unique_ptr<Password1AuthenticationReformer>& out) noexcept;
  ulo::ResultCode InternalAuthenticate(IInsensitiveData& data,
                                       std::unique_ptr<AuthenticatorHelper>* holder) noexcept override;
};

// Candidates by the account's user id.
class Password2AuthenticationReformer final : public PasswordAuthenticationReformer {
 public:
  Password2AuthenticationReformer() noexcept
      : PasswordAuthenticationReformer("fde::auth::facade::Password2AuthenticationReformer") {}
  static ulo::ResultCode Create(std::unique_ptr<Password2AuthenticationReformer>& out) noexcept;
  ulo::ResultCode InternalAuthenticate(IInsensitiveData& data,
                                       std::unique_ptr<AuthenticatorHelper>* holder) noexcept override;
};

// Proves an external key; Init stores it, and each authentication uses the stored key for the
// lookup.
class ExternalKeyAuthenticationReformer final : public BasicAuthenticationReformer<IExternalKeyAuthenticationReformer> {
 public:
  ExternalKeyAuthenticationReformer() noexcept
      : BasicAuthenticationReformer("fde::auth::facade::ExternalKeyAuthenticationReformer") {}
  static ulo::ResultCode Create(std::unique_ptr<ExternalKeyAuthenticationReformer>& out) noexcept;
  ulo::ResultCode Init(Key&& externalKey, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode InternalAuthenticate(IInsensitiveData& data,
                                       std::unique_ptr<AuthenticatorHelper>* holder) noexcept override;

 private:
  Key externalKey_;
};

// Proves the material against the stored tag only; no candidate is searched.
class MasterKeyMaterialAuthenticationReformer : public BasicAuthenticationReformer<IMasterKeyAuthenticationReformer> {
 public:
  MasterKeyMaterialAuthenticationReformer() noexcept
      : BasicAuthenticationReformer("fde::auth::facade::MasterKeyMaterialAuthenticationReformer") {}
  static ulo::ResultCode Create(std::unique_ptr<MasterKeyMaterialAuthenticationReformer>& out) noexcept;
  ulo::ResultCode Init(SecureByteVector&& masterKeyMaterial, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode InternalAuthenticate(IInsensitiveData& data,
                                       std::unique_ptr<AuthenticatorHelper>* holder) noexcept override;

 protected:
  // Lets MasterKeyAuthenticationReformer pass its own trace name while reusing this class's Init
  // and authentication.
  explicit MasterKeyMaterialAuthenticationReformer(std::string_view className) noexcept
      : BasicAuthenticationReformer(className) {}

  // Moved in by Init and copied for each authentication rather than consumed.
  SecureByteVector masterKeyMaterial_;
};

// As its base, and Reform hands out the data only when the stored master key has the same
// id (0xA022100D otherwise); Authenticate checks the material alone.
class MasterKeyAuthenticationReformer final : public MasterKeyMaterialAuthenticationReformer {
 public:
  MasterKeyAuthenticationReformer() noexcept
      : MasterKeyMaterialAuthenticationReformer("fde::auth::facade::MasterKeyAuthenticationReformer") {}
  static ulo::ResultCode Create(std::unique_ptr<MasterKeyAuthenticationReformer>& out) noexcept;
  ulo::ResultCode Init(MasterKey&& masterKey, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode Reform(IInsensitiveData& data, ByteVector* userId, ByteVector* credentialId, IntermediateKey* key,
                         std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;

 private:
  // Set from masterKey.id in Init after the base Init succeeds; Reform compares it byte for byte
  // with the loaded key's id.
  ByteVector masterKeyId_;
};

// Builds a token reformer through local::CreateInitialized and publishes it as the token
// interface.
struct DefaultTokenAuthenticationReformerCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils, const TokenPtr& token,
                                std::shared_ptr<ITokenAuthenticationReformer>& out) noexcept;
};

// The two overloads are told apart by the ByCredentialId and ByUserId tag types; the tag picks
// Password1 or Password2.
struct DefaultPasswordAuthenticationReformerCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils, ByCredentialId,
                                ByteVector&& credentialId, core::SecureText16&& password,
                                std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept;
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils, ByUserId, ByteVector&& userId,
                                core::SecureText16&& password,
                                std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept;
};

struct DefaultExternalKeyAuthenticationReformerCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils, Key&& externalKey,
                                std::shared_ptr<IExternalKeyAuthenticationReformer>& out) noexcept;
};

// The material overload yields a reformer that checks the material only; the MasterKey overload
// also requires the stored key id to match.
struct DefaultMasterKeyAuthenticationReformerCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils, SecureByteVector&& masterKeyMaterial,
                                std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept;
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils, MasterKey&& masterKey,
                                std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept;
};

}  // namespace fde::auth::facade
