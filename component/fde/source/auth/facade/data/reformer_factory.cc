/*
 * Builds every kind of reformer behind IReformerFactory. Each creation method opens a trace
 * operation and forwards its inputs to the matching Default...Creator, together with the system
 * utils that Init stored. It returns that creator's code, and on failure the trace gets "Failed to
 * create object". A factory is usable only after two steps: Create allocates it and Init stores
 * the system utils. DefaultReformerFactoryCreator performs both steps and hands the factory out as
 * IReformerFactory. The login-name overload turns the name into a credential id before creating
 * anything, and then takes the credential-id path.
 */
#include "auth/facade/data/reformer_factory.h"

#include <utility>

#include "auth/facade/assistants/password_assistant.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/authentication_reformers.h"
#include "auth/facade/data/data_reformers.h"
#include "auth/facade/data/reformer_creation.h"

namespace fde::auth::facade {

// Only allocates: systemUtils_ stays null until Init runs, and every reformer created before Init
// would receive that null pointer.
ulo::ResultCode ReformerFactory::Create(std::unique_ptr<ReformerFactory>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::Create");
  return op.Return(creation::Allocate(op, out));
}

// Stores a shared reference, not a copy of the utils. Every reformer created after this call
// receives the same ISystemUtils object. A second Init replaces it for later creations.
ulo::ResultCode ReformerFactory::Init(const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::Init");
  systemUtils_ = systemUtils;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateAuthenticationReformer(
    ByUserId, ByteVector&& userId, core::SecureText16&& password,
    std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateAuthenticationReformer");
  // std::move is only a cast here, so the creator decides whether userId and password are emptied.
  // If creation fails, the caller's objects may still hold their values. The fresh ByUserId{} tag
  // selects the creator's user-id lookup.
  ULO_RETURN_IF_FAILED(op, DefaultPasswordAuthenticationReformerCreator::Create(
                               systemUtils_, ByUserId{}, std::move(userId), std::move(password), out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateAuthenticationReformer(
    ByCredentialId, ByteVector&& credentialId, core::SecureText16&& password,
    std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateAuthenticationReformer");
  // Same path as the user-id overload, but the ByCredentialId{} tag makes the created reformer
  // look the password credential up by credential id instead.
  ULO_RETURN_IF_FAILED(op, DefaultPasswordAuthenticationReformerCreator::Create(
                               systemUtils_, ByCredentialId{}, std::move(credentialId), std::move(password), out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateAuthenticationReformer(
    const ulo_px::string16_t& loginName, core::SecureText16&& password,
    std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateAuthenticationReformer");
  // A local buffer, so the caller never sees the moved-from credential id. If the conversion below
  // fails, no reformer is created, and neither the password nor out is touched by this method.
  ByteVector credentialId;
  // Returns the conversion's own code with no "Failed to create object" text. A trace therefore
  // tells a bad login name apart from a failed creation.
  ULO_RETURN_IF_FAILED(op, helpers::Login::ConvertLoginToCredentialId(loginName, credentialId));
  ULO_RETURN_IF_FAILED(op, DefaultPasswordAuthenticationReformerCreator::Create(
                               systemUtils_, ByCredentialId{}, std::move(credentialId), std::move(password), out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateAuthenticationReformer(
    MasterKey&& masterKey, std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateAuthenticationReformer");
  // A full MasterKey (id and material); the overload below takes bare material. The test expects a
  // MasterKey with a wrong or empty id to authenticate but be refused with kKeyIdMismatch when
  // loading.
  ULO_RETURN_IF_FAILED(op,
                       DefaultMasterKeyAuthenticationReformerCreator::Create(systemUtils_, std::move(masterKey), out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateAuthenticationReformer(
    SecureByteVector&& masterKeyMaterial, std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateAuthenticationReformer");
  // Creation accepts material of any length. The test expects 31 bytes to be created with code 0
  // and to fail only in Reform, with 0x80000046.
  ULO_RETURN_IF_FAILED(
      op, DefaultMasterKeyAuthenticationReformerCreator::Create(systemUtils_, std::move(masterKeyMaterial), out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateAuthenticationReformer(
    const TokenPtr& token, std::shared_ptr<ITokenAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateAuthenticationReformer");
  // The token is passed as a shared pointer, so the reformer shares it with the caller instead of
  // taking it over.
  ULO_RETURN_IF_FAILED(op, DefaultTokenAuthenticationReformerCreator::Create(systemUtils_, token, out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateAuthenticationReformer(
    Key&& externalKey, std::shared_ptr<IExternalKeyAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateAuthenticationReformer");
  ULO_RETURN_IF_FAILED(
      op, DefaultExternalKeyAuthenticationReformerCreator::Create(systemUtils_, std::move(externalKey), out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateSensitiveDataReformer(SecureByteVector&& transformData,
                                                             std::shared_ptr<ISensitiveDataReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateSensitiveDataReformer");
  // Unlike the authentication creators, this creator takes the data first and systemUtils_ second.
  ULO_RETURN_IF_FAILED(op, DefaultSensitiveDataReformerCreator::Create(std::move(transformData), systemUtils_, out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ReformerFactory::CreateInnermostDataReformer(const List<Key>& keys,
                                                             std::shared_ptr<IInnermostDataReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ReformerFactory::CreateInnermostDataReformer");
  // Keys go by const reference; according to the interface, the creator copies them, so the
  // caller's list stays unchanged.
  ULO_RETURN_IF_FAILED(op, DefaultInnermostDataReformerCreator::Create(keys, systemUtils_, out))
      << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DefaultReformerFactoryCreator::Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                                      std::shared_ptr<IReformerFactory>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultReformerFactoryCreator::Create");
  // Allocates a ReformerFactory and then runs the lambda, which calls Init with the captured
  // systemUtils. Init always reports success, so a failure code from this call does not come from
  // Init.
  return op.Return(local::CreateInitialized<ReformerFactory>(
      op, out, [&](ReformerFactory& factory) { return factory.Init(systemUtils); }));
}

}  // namespace fde::auth::facade
