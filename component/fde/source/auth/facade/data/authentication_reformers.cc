/*
 * Implements reformers that each prove one credential against insensitive data and then load its
 * read-only sensitive data. Each InternalAuthenticate builds an AuthenticatorHelper over the
 * data's private data and runs a proof specific to its credential. With a non-null holder it hands
 * the proven authenticator back; BasicAuthenticationReformer::Reform then calls LoadOnly on it,
 * while Authenticate discards it. The token, password and external-key reformers share
 * SearchCandidates; the master-key reformers prove the material directly, and the whole-key one
 * also checks the loaded key's id. The creators at the end allocate, initialise and publish each
 * reformer as a shared interface pointer.
 */
#include "auth/facade/data/authentication_reformers.h"

#include <new>
#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/operation_name.h"
#include "auth/facade/data/reformer_creation.h"

namespace fde::auth::facade {

namespace {


// What one authentication keeps while it runs: the private data of the insensitive data and
// the authenticator made over it.
struct AuthenticationScratch {
  // The authenticator is created from receiver.Get(), and the two are kept together in one heap
  // block for the whole authentication.
  PrivateDataReceiver<InsensitivePrivateData> receiver;
  // Filled by MakeAuthenticator; HandOver moves it out, leaving it null in the scratch.
  std::unique_ptr<AuthenticatorHelper> authenticator;
};

// The scratch is allocated with nothrow new, so an allocation failure becomes kOutOfMemory rather
// than an exception.
ulo::ResultCode AllocateScratch(const ulo::trace::Function& fn, std::unique_ptr<AuthenticationScratch>& out) noexcept {
  out.reset(new (std::nothrow) AuthenticationScratch);
  ULO_FAIL_IF(fn, out == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  return ulo::result::kNoError;
}

// The insensitive data's references and an authenticator over them.
ulo::ResultCode MakeAuthenticator(const ulo::trace::Function& fn, IInsensitiveData& data,
                                  AuthenticationScratch& scratch) noexcept {
  // The private data is fetched before the authenticator is created, because Create takes what the
  // receiver holds.
  ULO_RETURN_IF_FAILED(fn, data.GetPrivateData(scratch.receiver)) << "Failed to get private data";
  ULO_RETURN_IF_FAILED(fn, AuthenticatorHelper::Create(scratch.receiver.Get(), scratch.authenticator))
      << "Failed to create authenticator";
  return ulo::result::kNoError;
}

// With a null holder (the Authenticate path), the authenticator stays in the scratch and is
// destroyed with it when the caller's scratch goes out of scope.
void HandOver(AuthenticationScratch& scratch, std::unique_ptr<AuthenticatorHelper>* holder) noexcept {
  if (holder != nullptr) *holder = std::move(scratch.authenticator);
}

// The candidate search of the token, password and external-key reformers: `lookup` fills
// the candidates, then the first that opens the master key wins.
template <class Lookup>
ulo::ResultCode SearchCandidates(ulo::trace::Operation& op, IInsensitiveData& data,
                                 std::unique_ptr<AuthenticatorHelper>* holder, Lookup&& lookup,
                                 const char* lookupFailure, const char* searchFailure) noexcept {
  std::unique_ptr<AuthenticationScratch> scratch;
  ULO_RETURN_IF_FAILED(op, AllocateScratch(op, scratch));
  ULO_RETURN_IF_FAILED(op, MakeAuthenticator(op, data, *scratch));
  // A lookup failure returns before AuthenticateOnly, and the holder is left as it was.
  ULO_RETURN_IF_FAILED(op, lookup(*scratch->authenticator)) << lookupFailure;
  ULO_RETURN_IF_FAILED(op, scratch->authenticator->AuthenticateOnly()) << searchFailure;
  // Reached only after a successful proof, so a holder receives an authenticator only when
  // authentication succeeded.
  HandOver(*scratch, holder);
  return op.Return(ulo::result::kNoError);
}

}  // namespace

// --- the template ----------------------------------------------------------------------

template <class Interface>
ulo::ResultCode BasicAuthenticationReformer<Interface>::InternalInit(
    const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  // The trace name is built from className_, so the same template code is traced under each
  // concrete reformer's name.
  const local::OperationName name(className_, "InternalInit");
  ulo::trace::Operation op(name.view());
  // Checked before assignment, so a null pointer leaves systemUtils_ as it was.
  ULO_FAIL_IF(op, systemUtils == nullptr, ulo::result::kInvalidArgument) << "System utils object is not valid";
  systemUtils_ = systemUtils;
  return op.Return(ulo::result::kNoError);
}

// Authenticates first and loads second. InternalAuthenticate hands back the proven authenticator,
// and LoadOnly is called on that one with the stored system utils and the caller's output
// pointers.
template <class Interface>
ulo::ResultCode BasicAuthenticationReformer<Interface>::Reform(IInsensitiveData& data, ByteVector* userId,
                                                               ByteVector* credentialId, IntermediateKey* key,
                                                               std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  const local::OperationName name(className_, "Reform");
  ulo::trace::Operation op(name.view());
  // The holder slot is itself allocated with nothrow new, so its allocation failure is reported as
  // kOutOfMemory.
  std::unique_ptr<std::unique_ptr<AuthenticatorHelper>> authenticator(new (std::nothrow)
                                                                          std::unique_ptr<AuthenticatorHelper>);
  ULO_FAIL_IF(op, authenticator == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, this->InternalAuthenticate(data, authenticator.get())) << "Failed to authenticate";
  // A success that leaves the holder empty is reported as kUnexpected instead of being
  // dereferenced.
  ULO_FAIL_IF(op, *authenticator == nullptr, ulo::result::kUnexpected) << "Failed to authenticate";
  // userId, credentialId and key are passed through unchanged; what a null pointer means is up to
  // LoadOnly.
  ULO_RETURN_IF_FAILED(op, (*authenticator)->LoadOnly(systemUtils_, out, userId, credentialId, key))
      << "Failed to load data";
  return op.Return(ulo::result::kNoError);
}

// The template's member definitions live only in this file, so every interface used with
// BasicAuthenticationReformer has to be instantiated here.
template class BasicAuthenticationReformer<ITokenAuthenticationReformer>;
template class BasicAuthenticationReformer<IPasswordAuthenticationReformer>;
template class BasicAuthenticationReformer<IExternalKeyAuthenticationReformer>;
template class BasicAuthenticationReformer<IMasterKeyAuthenticationReformer>;

// --- token -----------------------------------------------------------------------------

ulo::ResultCode TokenAuthenticationReformer::Create(std::unique_ptr<TokenAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::TokenAuthenticationReformer::Create");
  // Allocate's result goes through op.Return so the operation trace records it.
  return op.Return(creation::Allocate(op, out));
}

ulo::ResultCode TokenAuthenticationReformer::Init(const TokenPtr& token,
                                                  const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::facade::TokenAuthenticationReformer::Init");
  // The token is checked before InternalInit, so a null token fails without touching systemUtils_.
  ULO_FAIL_IF(op, token == nullptr, ulo::result::kInvalidArgument) << "Token object is not valid";
  ULO_RETURN_IF_FAILED(op, InternalInit(systemUtils)) << "Failed to initialize base class";
  // Stored last, so token_ is set only when both checks pass. InternalAuthenticate treats a
  // non-null token_ as the sign of a completed Init.
  token_ = token;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode TokenAuthenticationReformer::InternalAuthenticate(
    IInsensitiveData& data, std::unique_ptr<AuthenticatorHelper>* holder) noexcept {
  ulo::trace::Operation op("fde::auth::facade::TokenAuthenticationReformer::InternalAuthenticate");
  ULO_FAIL_IF(op, token_ == nullptr, ulo::result::kNotInitialized) << "Invalid object state!";
  return SearchCandidates(
      op, data, holder, [&](AuthenticatorHelper& helper) { return helper.GetAuthenticationInfo(token_); },
      "Failed to load authentication info for token!", "");
}

// --- passwords -------------------------------------------------------------------------

ulo::ResultCode PasswordAuthenticationReformer::Init(ByteVector&& id, core::SecureText16&& password,
                                                     const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  // The name comes from className_, so the trace shows the concrete password reformer rather than
  // the shared base.
  const local::OperationName name(className_, "Init");
  ulo::trace::Operation op(name.view());
  ULO_RETURN_IF_FAILED(op, InternalInit(systemUtils)) << "Failed to initialize base class";
  // The id and password are moved in only after InternalInit succeeds. On failure this method does
  // not move from the caller's arguments.
  id_ = std::move(id);
  password_ = std::move(password);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode Password1AuthenticationReformer::Create(
    std::unique_ptr<Password1AuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::Password1AuthenticationReformer::Create");
  return op.Return(creation::Allocate(op, out));
}

ulo::ResultCode Password1AuthenticationReformer::InternalAuthenticate(
    IInsensitiveData& data, std::unique_ptr<AuthenticatorHelper>* holder) noexcept {
  ulo::trace::Operation op("fde::auth::facade::Password1AuthenticationReformer::InternalAuthenticate");
  // Candidates are looked up by credential id, using the stored id and password; both stay in the
  // members for later calls.
  return SearchCandidates(
      op, data, holder,
      [&](AuthenticatorHelper& helper) { return helper.GetAuthenticationInfo(ByCredentialId{}, id_, password_); },
      "Failed to load authentication info for credential id!", "Failed to authenticate password by credential id!");
}

ulo::ResultCode Password2AuthenticationReformer::Create(
    std::unique_ptr<Password2AuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::Password2AuthenticationReformer::Create");
  return op.Return(creation::Allocate(op, out));
}

ulo::ResultCode Password2AuthenticationReformer::InternalAuthenticate(
    IInsensitiveData& data, std::unique_ptr<AuthenticatorHelper>* holder) noexcept {
  ulo::trace::Operation op("fde::auth::facade::Password2AuthenticationReformer::InternalAuthenticate");
  // Same search as Password1, except the stored id is matched as a user id.
  return SearchCandidates(
      op, data, holder,
      [&](AuthenticatorHelper& helper) { return helper.GetAuthenticationInfo(ByUserId{}, id_, password_); }, "", "");
}

// --- external key ----------------------------------------------------------------------

ulo::ResultCode ExternalKeyAuthenticationReformer::Create(
    std::unique_ptr<ExternalKeyAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ExternalKeyAuthenticationReformer::Create");
  return op.Return(creation::Allocate(op, out));
}

ulo::ResultCode ExternalKeyAuthenticationReformer::Init(Key&& externalKey,
                                                        const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ExternalKeyAuthenticationReformer::Init");
  // externalKey_ is moved in only after the base initialisation succeeds.
  ULO_RETURN_IF_FAILED(op, InternalInit(systemUtils)) << "Failed to initialize base class";
  externalKey_ = std::move(externalKey);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ExternalKeyAuthenticationReformer::InternalAuthenticate(
    IInsensitiveData& data, std::unique_ptr<AuthenticatorHelper>* holder) noexcept {
  ulo::trace::Operation op("fde::auth::facade::ExternalKeyAuthenticationReformer::InternalAuthenticate");
  // The lookup uses the stored external key by reference, so the key stays in the reformer for
  // later authentications.
  return SearchCandidates(
      op, data, holder, [&](AuthenticatorHelper& helper) { return helper.GetAuthenticationInfo(externalKey_); },
      "Failed to load authentication info for external key!", "Failed to authenticate external key!");
}

// --- master key ------------------------------------------------------------------------

ulo::ResultCode MasterKeyMaterialAuthenticationReformer::Create(
    std::unique_ptr<MasterKeyMaterialAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::MasterKeyMaterialAuthenticationReformer::Create");
  return op.Return(creation::Allocate(op, out));
}

ulo::ResultCode MasterKeyMaterialAuthenticationReformer::Init(
    SecureByteVector&& masterKeyMaterial, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  // className_ is whatever the most-derived constructor passed, so a
  // MasterKeyAuthenticationReformer running this Init is traced under its own name.
  const local::OperationName name(className_, "Init");
  ulo::trace::Operation op(name.view());
  ULO_RETURN_IF_FAILED(op, InternalInit(systemUtils)) << "Failed to initialize base class";
  masterKeyMaterial_ = std::move(masterKeyMaterial);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode MasterKeyMaterialAuthenticationReformer::InternalAuthenticate(
    IInsensitiveData& data, std::unique_ptr<AuthenticatorHelper>* holder) noexcept {
  const local::OperationName name(className_, "InternalAuthenticate");
  ulo::trace::Operation op(name.view());
  // Extends the shared scratch with a copy of the material, so the material is held in the same
  // heap block as the authenticator.
  struct Scratch : AuthenticationScratch {
    SecureByteVector material;
  };
  std::unique_ptr<Scratch> scratch(new (std::nothrow) Scratch);
  ULO_FAIL_IF(op, scratch == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, data.GetPrivateData(scratch->receiver)) << "Failed to get private data";
  // AuthenticateOnly receives this copy, not masterKeyMaterial_ itself.
  ULO_RETURN_IF_FAILED(op, core::CopyBytes(masterKeyMaterial_, scratch->material))
      << "Failed to convert master key material!";
  ULO_RETURN_IF_FAILED(op, AuthenticatorHelper::Create(scratch->receiver.Get(), scratch->authenticator))
      << "Failed to create authenticator";
  // A failure here returns before HandOver, so the holder is left untouched.
  ULO_RETURN_IF_FAILED(op, scratch->authenticator->AuthenticateOnly(scratch->material))
      << "Failed to authenticate master key!";
  // Scratch derives from AuthenticationScratch, so the shared HandOver can move its authenticator
  // out.
  HandOver(*scratch, holder);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode MasterKeyAuthenticationReformer::Create(
    std::unique_ptr<MasterKeyAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::MasterKeyAuthenticationReformer::Create");
  return op.Return(creation::Allocate(op, out));
}

ulo::ResultCode MasterKeyAuthenticationReformer::Init(MasterKey&& masterKey,
                                                      const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::facade::MasterKeyAuthenticationReformer::Init");
  // The material goes to the base Init, which also checks the system utils; the id is kept only
  // when that succeeds.
  ULO_RETURN_IF_FAILED(op, MasterKeyMaterialAuthenticationReformer::Init(std::move(masterKey.material), systemUtils))
      << "Failed to initialize";
  masterKeyId_ = std::move(masterKey.id);
  return op.Return(ulo::result::kNoError);
}

// The base Reform writes into a local, and out is assigned only after the id check. Example: with
// masterKeyId_ holding bytes 01 02 and a loaded id of 01 03, BytesEqual is false, kKeyIdMismatch
// is returned and out is left unchanged.
ulo::ResultCode MasterKeyAuthenticationReformer::Reform(IInsensitiveData& data, ByteVector* userId,
                                                        ByteVector* credentialId, IntermediateKey* key,
                                                        std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::MasterKeyAuthenticationReformer::Reform");
  struct Scratch {
    MasterKey loadedKey;
    std::shared_ptr<IReadonlySensitiveData> loaded;
  };
  // loadedKey and loaded live in one nothrow heap block that is destroyed when the method returns.
  std::unique_ptr<Scratch> scratch(new (std::nothrow) Scratch);
  ULO_FAIL_IF(op, scratch == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(
      op, MasterKeyMaterialAuthenticationReformer::Reform(data, userId, credentialId, key, scratch->loaded))
      << "Failed authenticate master key material";
  ULO_RETURN_IF_FAILED(op, scratch->loaded->GetMasterKey(scratch->loadedKey)) << "Failed to get master key";
  ULO_FAIL_IF(op, !core::BytesEqual(masterKeyId_, scratch->loadedKey.id), fde::auth::core::result::kKeyIdMismatch)
      << "Master Key identifier does not match";
  // out is replaced only here, after the id check has passed.
  out = std::move(scratch->loaded);
  return op.Return(ulo::result::kNoError);
}

// --- creators --------------------------------------------------------------------------

ulo::ResultCode DefaultTokenAuthenticationReformerCreator::Create(
    const std::shared_ptr<ISystemUtils>& systemUtils, const TokenPtr& token,
    std::shared_ptr<ITokenAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultTokenAuthenticationReformerCreator::Create");
  // local::CreateInitialized is given a callback that calls Init; its result goes through
  // op.Return so this operation traces it.
  return op.Return(local::CreateInitialized<TokenAuthenticationReformer>(
      op, out, [&](TokenAuthenticationReformer& reformer) { return reformer.Init(token, systemUtils); }));
}

ulo::ResultCode DefaultPasswordAuthenticationReformerCreator::Create(
    const std::shared_ptr<ISystemUtils>& systemUtils, ByCredentialId, ByteVector&& credentialId,
    core::SecureText16&& password, std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultPasswordAuthenticationReformerCreator::Create");
  // The ByCredentialId tag selects this overload at compile time and yields a Password1 reformer;
  // the id and password are moved into Init only when the callback runs.
  return op.Return(local::CreateInitialized<Password1AuthenticationReformer>(
      op, out, [&](Password1AuthenticationReformer& reformer) {
        return reformer.Init(std::move(credentialId), std::move(password), systemUtils);
      }));
}

ulo::ResultCode DefaultPasswordAuthenticationReformerCreator::Create(
    const std::shared_ptr<ISystemUtils>& systemUtils, ByUserId, ByteVector&& userId, core::SecureText16&& password,
    std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultPasswordAuthenticationReformerCreator::Create");
  // The ByUserId overload yields a Password2 reformer with the same Init call.
  return op.Return(local::CreateInitialized<Password2AuthenticationReformer>(
      op, out, [&](Password2AuthenticationReformer& reformer) {
        return reformer.Init(std::move(userId), std::move(password), systemUtils);
      }));
}

ulo::ResultCode DefaultExternalKeyAuthenticationReformerCreator::Create(
    const std::shared_ptr<ISystemUtils>& systemUtils, Key&& externalKey,
    std::shared_ptr<IExternalKeyAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultExternalKeyAuthenticationReformerCreator::Create");
  // The external key is moved into the reformer by Init inside the callback.
  return op.Return(local::CreateInitialized<ExternalKeyAuthenticationReformer>(
      op, out,
      [&](ExternalKeyAuthenticationReformer& reformer) { return reformer.Init(std::move(externalKey), systemUtils); }));
}

ulo::ResultCode DefaultMasterKeyAuthenticationReformerCreator::Create(
    const std::shared_ptr<ISystemUtils>& systemUtils, SecureByteVector&& masterKeyMaterial,
    std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultMasterKeyAuthenticationReformerCreator::Create");
  // Material alone yields a MasterKeyMaterial reformer, which proves the material without checking
  // any key id.
  return op.Return(local::CreateInitialized<MasterKeyMaterialAuthenticationReformer>(
      op, out, [&](MasterKeyMaterialAuthenticationReformer& reformer) {
        return reformer.Init(std::move(masterKeyMaterial), systemUtils);
      }));
}

ulo::ResultCode DefaultMasterKeyAuthenticationReformerCreator::Create(
    const std::shared_ptr<ISystemUtils>& systemUtils, MasterKey&& masterKey,
    std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultMasterKeyAuthenticationReformerCreator::Create");
  // A whole MasterKey yields a MasterKeyAuthenticationReformer, whose Reform also requires the
  // loaded key's id to equal masterKey.id.
  return op.Return(local::CreateInitialized<MasterKeyAuthenticationReformer>(
      op, out,
      [&](MasterKeyAuthenticationReformer& reformer) { return reformer.Init(std::move(masterKey), systemUtils); }));
}

}  // namespace fde::auth::facade
