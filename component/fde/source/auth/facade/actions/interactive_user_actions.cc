/*
 * Implements the interactive user's actions over an authentication factory and system utilities
 * set by Init, the only state kept between calls. Each method that needs the factory takes its own
 * reference to it, refuses with kNotInitialized when it is empty, and several build a fresh
 * UCommonActions over it. The types set an order: Prepare turns raw bytes into insensitive data,
 * an Authenticate method turns that into read-only sensitive data, and GetUser, GetKeys, Transform
 * or UpdateUser then work on that result. The password and token paths share
 * FindAuthenticatedCredential, which turns the ids that authentication reports into an account and
 * a copied credential.
 */
#include "auth/facade/actions/interactive_user_actions.h"

#include <utility>

#include "auth/facade/actions/account_helper.h"
#include "auth/facade/actions/common_actions.h"
#include "auth/facade/actions/credential_helper.h"
#include "auth/facade/actions/local/wipe_key_material.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/innermost_data_interface.h"
#include "auth/facade/keys/key_generator.h"
#include "auth/facade/keys/key_material_serializer.h"
#include "auth/facade/token_stuff/token.h"

namespace fde::auth::facade {

namespace {

// One message for every refusal made because Init has not stored a factory.
constexpr const char kNotInitialized[] = "Not initialized";

// The first credential of the account whose id is `credentialId`, or none.
const Credential* FindCredentialById(const Account& account, const ByteVector& credentialId) noexcept {
  // Linear scan; with duplicate ids the earliest entry wins, and an empty credential list gives
  // null.
  for (const Credential& credential : account.credentials) {
    if (core::BytesEqual(credential.credentialId, credentialId)) return &credential;
  }
  return nullptr;
}

}  // namespace

// Only allocates; until Init succeeds every method that checks the factory fails with
// kNotInitialized.
ulo::ResultCode InteractiveUserActions::Create(std::unique_ptr<InteractiveUserActions>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InteractiveUserActions::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode InteractiveUserActions::Init(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                             const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InteractiveUserActions::Init");
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kInvalidArgument)
      << "Invalid authentication factory object";
  // A second Init simply replaces both pointers; nothing checks for an earlier call.
  authenticationFactory_ = authenticationFactory;
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

InteractiveUserActions::~InteractiveUserActions() {
  // Same order as the implicit member destruction, which releases the later-declared systemUtils_
  // first.
  systemUtils_.reset();
  authenticationFactory_.reset();
}

ulo::ResultCode InteractiveUserActions::Prepare(const ByteVector& rawData, std::uint32_t& authenticationPolicy,
                                                std::uint32_t& availableCredentialTypes,
                                                std::shared_ptr<IInsensitiveData>& insensitiveData) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::Prepare");
  // A local reference, so the factory outlives this call even if the member is reset or replaced
  // while it runs.
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  // Prepartum writes `insensitiveData`, and the two reads below go through that very object.
  ULO_RETURN_IF_FAILED(op, common.Prepartum(rawData, insensitiveData)) << "Failed to create insensitive data object";
  ULO_RETURN_IF_FAILED(op, insensitiveData->GetAuthenticationPolicy(authenticationPolicy))
      << "Failed to get authentication policies";
  ULO_RETURN_IF_FAILED(op, insensitiveData->GetAvailableForAuthenticationCredentialTypes(availableCredentialTypes))
      << "Failed to get available for authentication credential types";
  return op.Return(ulo::result::kNoError);
}

// Needs no factory, so it works before Init; the disk id is written before the recovery data is
// read and stays set if that read fails.
ulo::ResultCode InteractiveUserActions::GetAccessRecoveryData(IInsensitiveData& data, DiskId& diskId,
                                                              ByteVector& accessRecoveryData) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::GetAccessRecoveryData");
  ULO_RETURN_IF_FAILED(op, data.GetDiskId(diskId)) << "Failed to get disk id";
  ULO_RETURN_IF_FAILED(op, data.GetAccessRecoveryData(accessRecoveryData)) << "Failed to get access recovery data";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InteractiveUserActions::AuthenticateByMasterKeyMaterial(
    IInsensitiveData& data, ByteView serializedMasterKeyMaterial,
    std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::AuthenticateByMasterKeyMaterial");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  SecureByteVector material;  // wiped when it goes
  // The name is used as declared; `material` holds the master key material only for the next step
  // and is wiped when the function returns.
  ULO_RETURN_IF_FAILED(op, common.DesrializeMasterKeyMaterial(serializedMasterKeyMaterial, material))
      << "Failed to de-serialize master key";
  ULO_RETURN_IF_FAILED(op, common.AuthenticateByMasterKeyMaterial(data, material, out))
      << "Failed to get read-only sensitive data";
  return op.Return(ulo::result::kNoError);
}

// Needs no factory; plain delegation to the sensitive data.
ulo::ResultCode InteractiveUserActions::GetDevicePolicies(IReadonlySensitiveData& data,
                                                          DeviceSecurityPolicy& policy) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::GetDevicePolicies");
  ULO_RETURN_IF_FAILED(op, data.GetDeviceSecurityPolicy(policy)) << "Failed to get device policies";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InteractiveUserActions::FindAuthenticatedCredential(const ulo::trace::Function& fn,
                                                                    IReadonlySensitiveData& data,
                                                                    const ByteVector& userId,
                                                                    const ByteVector& credentialId, Account& account,
                                                                    Credential& credential,
                                                                    IntermediateKey& intermediateKey) noexcept {
  // The data and the account stay with the caller when the credential cannot be had, but
  // the intermediate key does not outlive a failed call.
  const auto fail = [&](ulo::ResultCode rc, std::uint32_t line) noexcept {
    local::WipeKeyMaterial(intermediateKey);
    return fn.Fail(rc, ulo::trace_level::kError, line);
  };
  // `account` is written here, so it stays set when a later step fails.
  if (const ulo::ResultCode rc = data.GetAccount(userId, account); ulo::Failed(rc))
    return fail(rc, __LINE__) << "Failed to get account by id";
  // `found` points into account.credentials and is only valid while that list is unchanged, which
  // is why the credential is copied below rather than kept.
  const Credential* found = FindCredentialById(account, credentialId);
  // The authentication has just named this credential id, so a miss means the account and the
  // authentication result disagree; it is reported as kUnexpected.
  if (found == nullptr) return fail(ulo::result::kUnexpected, __LINE__) << "Failed to find credential block by id";
  // A copy, so the credential output never aliases an entry of the account's list; the copy can
  // fail and then leaves the result code.
  if (const ulo::ResultCode rc = credential.assign_copy(*found); ulo::Failed(rc))
    return fail(rc, __LINE__) << "Failed to copy credential";
  return ulo::result::kNoError;
}

ulo::ResultCode InteractiveUserActions::AuthenticateByPassword(IInsensitiveData& data,
                                                               const ulo_px::string16_t& loginName,
                                                               const SecureText16& password, Account& account,
                                                               Credential& credential, IntermediateKey& intermediateKey,
                                                               std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::AuthenticateByPassword");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  // Filled in by the authentication through the pointer arguments below; they name the account and
  // the credential that opened the data.
  ByteVector userId;
  ByteVector credentialId;
  ULO_RETURN_IF_FAILED(
      op, common.AuthenticateByPassword(loginName, password, data, out, &userId, &credentialId, &intermediateKey))
      << "Failed to get read-only sensitive data";
  // `*out` is reached only when the authentication succeeded, so the sensitive data is set; the
  // helper's result code is passed on as this operation's result.
  return op.Return(FindAuthenticatedCredential(op, *out, userId, credentialId, account, credential, intermediateKey));
}

ulo::ResultCode InteractiveUserActions::AuthenticateByToken(IInsensitiveData& data, const TokenPtr& token,
                                                            Account& account, Credential& credential,
                                                            IntermediateKey& intermediateKey,
                                                            std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::AuthenticateByToken");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  ByteVector userId;
  ByteVector credentialId;
  // Same flow as the password path, with the token in place of the login name and password.
  ULO_RETURN_IF_FAILED(op, common.AuthenticateByToken(token, data, out, &userId, &credentialId, &intermediateKey))
      << "Failed to get read-only sensitive data";
  return op.Return(FindAuthenticatedCredential(op, *out, userId, credentialId, account, credential, intermediateKey));
}

// Wraps the token into the facade token type with the stored system utilities, then reuses the
// TokenPtr overload above.
ulo::ResultCode InteractiveUserActions::AuthenticateByToken(IInsensitiveData& data,
                                                            const std::shared_ptr<fde::token::IToken>& token,
                                                            Account& account, Credential& credential,
                                                            IntermediateKey& intermediateKey,
                                                            std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::AuthenticateByToken");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  TokenPtr facadeToken;
  ULO_RETURN_IF_FAILED(op, DefaultTokenCreator::Create(token, facadeToken, systemUtils_))
      << "Failed to create internal token";
  // Calling through the interface with a TokenPtr argument reaches the overload above, so both
  // token forms share one authentication path.
  IInteractiveUserActions& self = *this;
  ULO_RETURN_IF_FAILED(op, self.AuthenticateByToken(data, facadeToken, account, credential, intermediateKey, out))
      << "Failed to authenticate by token";
  return op.Return(ulo::result::kNoError);
}

// A new key generator is made from `params` on every call; nothing is cached between calls.
ulo::ResultCode InteractiveUserActions::CreateCredentialKey(const DrbgParams& params, CredentialKey& key) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::CreateCredentialKey");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  std::shared_ptr<IKeyGenerator> generator;
  ULO_RETURN_IF_FAILED(op, factory->CreateKeyGenerator(params, generator)) << "Failed to create key generator";
  ULO_RETURN_IF_FAILED(op, generator->CreateCredentialKey(key)) << "Failed to create credential key";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InteractiveUserActions::SetUserPassword(const Key& key, const SecureText16& password,
                                                        DrbgParams& params, const CredentialPolicy& policy,
                                                        Account& account, Credential*& credential) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::SetUserPassword");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  // Unlike the other methods, this one also needs the system utilities, for both helpers below.
  const std::shared_ptr<ISystemUtils> systemUtils = systemUtils_;
  ULO_FAIL_IF(op, systemUtils == nullptr, ulo::result::kNotInitialized) << kNotInitialized;

  std::shared_ptr<ICredentialHelper> credentialHelper;
  ULO_RETURN_IF_FAILED(op, DefaultCredentialHelperCreator::Create(factory, systemUtils, credentialHelper))
      << "Failed to credential helper";
  Credential block;
  ULO_RETURN_IF_FAILED(op, credentialHelper->CreateByPassword(key, account.userLoginName, password, params, block))
      << "Failed to create new credential block";
  // Type and id are taken before the block is handed to AddCredentialBlock, so the search below
  // does not depend on what that call does with `block`.
  const std::uint32_t type = block.credentialType;
  // The caller's policy replaces whatever policy CreateByPassword put into the block.
  block.credentialPolicy = policy;
  ByteVector credentialId;
  ULO_RETURN_IF_FAILED(op, core::CopyBytes(block.credentialId, credentialId)) << "Failed to copy credential id";

  std::shared_ptr<IAccountHelper> accountHelper;
  ULO_RETURN_IF_FAILED(op, DefaultAccountHelperCreator::Create(factory, credentialHelper, systemUtils, accountHelper))
      << "Failed to account helper";
  ULO_RETURN_IF_FAILED(op, accountHelper->AddCredentialBlock(block, account)) << "Failed to add credential block";

  // The pointer handed back points into account.credentials; it stays valid only while the
  // account's credential list is unchanged. A match needs both type and id, and the first match
  // wins.
  for (Credential& candidate : account.credentials) {
    if (candidate.credentialType == type && core::BytesEqual(candidate.credentialId, credentialId)) {
      credential = &candidate;
      return op.Return(ulo::result::kNoError);
    }
  }
  // Reached when no entry matches after the add; the account may already hold the new block at
  // this point.
  return op.Fail(ulo::result::kUnexpected) << "Credential block not found";
}

// Needs no factory; plain delegation to the read-only data.
ulo::ResultCode InteractiveUserActions::GetUser(IReadonlySensitiveData& data, const ByteVector& userId,
                                                Account& account) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::GetUser");
  ULO_RETURN_IF_FAILED(op, data.GetAccount(userId, account)) << "Failed to get user account";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InteractiveUserActions::UpdateUser(const Account& account, ISensitiveData& data,
                                                   std::shared_ptr<IInnermostData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::UpdateUser");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  // An empty key list, so Suprapartum gets no keys to add.
  const List<Key> noKeys;
  ULO_RETURN_IF_FAILED(op, common.Suprapartum(data, noKeys, out)) << "Failed to get innermost data";
  // `out` is already written when this update runs.
  ULO_RETURN_IF_FAILED(op, out->UpdateAccount(account)) << "Failed to update account";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InteractiveUserActions::UpdateUser(const Account& account, IReadonlySensitiveData& data,
                                                   SecureByteVector& transformData,
                                                   std::shared_ptr<IInnermostData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::UpdateUser");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  std::shared_ptr<ISensitiveData> writable;
  // Postpartum makes writable sensitive data from the read-only data and `transformData`.
  ULO_RETURN_IF_FAILED(op, common.Postpartum(data, transformData, writable)) << "Failed to get writable sensitive data";
  const List<Key> noKeys;
  std::shared_ptr<IInnermostData> innermost;
  ULO_RETURN_IF_FAILED(op, common.Suprapartum(*writable, noKeys, innermost)) << "Failed to get innermost data";
  ULO_RETURN_IF_FAILED(op, innermost->UpdateAccount(account)) << "Failed to update account";
  // Unlike the overload above, `out` is written only after the account update has succeeded, so a
  // failed call leaves it as it was.
  out = std::move(innermost);
  return op.Return(ulo::result::kNoError);
}

// Only the Postpartum step of the UpdateUser overload above, with no account update.
ulo::ResultCode InteractiveUserActions::Transform(IReadonlySensitiveData& data, SecureByteVector& transformData,
                                                  std::shared_ptr<ISensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::Transform");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  ULO_RETURN_IF_FAILED(op, common.Postpartum(data, transformData, out)) << "Failed to get writable sensitive data";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InteractiveUserActions::GetKeys(IReadonlySensitiveData& data, ByteVector& masterKeyId,
                                                SecureByteVector& serializedMasterKey, ByteVector& dekId,
                                                SecureByteVector& serializedDek) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InteractiveUserActions::GetKeys");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  std::shared_ptr<IKeyMaterialSerializer> serializer;
  // One serializer from the factory serves both the master key and the data encryption key.
  ULO_RETURN_IF_FAILED(op, factory->GetKeyMaterialSerializer(serializer)) << "Failed to obtain key material serializer";
  {
    // The block scope ends the master key's life, and with it its material, before the data
    // encryption key is read.
    MasterKey masterKey;  // its material is wiped when it goes
    ULO_RETURN_IF_FAILED(op, data.GetMasterKey(masterKey)) << "Failed to get master key";
    ULO_RETURN_IF_FAILED(op, serializer->SerializeMasterKeyMaterial(masterKey.material, serializedMasterKey))
        << "Failed to serialize master key";
    // The id moves out only after serialization has succeeded, so a failed serialization leaves
    // `masterKeyId` untouched.
    masterKeyId = std::move(masterKey.id);
  }
  // The master key outputs are the caller's from here on, except that its serialized
  // material is not left behind by a call that fails.
  DataEncryptionKey dek;
  if (const ulo::ResultCode rc = data.GetDek(dek); ulo::Failed(rc)) {
    // An empty secure vector replaces the serialized material and its old block is freed;
    // `masterKeyId` stays set.
    serializedMasterKey = SecureByteVector{};
    return op.Fail(rc);
  }
  if (const ulo::ResultCode rc = serializer->SerializeDataEncryptionKeyMaterial(dek.material, serializedDek);
      ulo::Failed(rc)) {
    serializedMasterKey = SecureByteVector{};
    return op.Fail(rc);
  }
  // Written last, so `dekId` changes only on full success; the key's material never leaves the
  // local `dek` except in serialized form.
  dekId = std::move(dek.id);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DefaultInteractiveUserActionsCreator::Create(
    const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
    const std::shared_ptr<ISystemUtils>& systemUtils, std::shared_ptr<IInteractiveUserActions>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultInteractiveUserActionsCreator::Create");
  // The lambda makes the object and initialises it, returning the first failing result code;
  // CreateShared receives that code and yields the shared object in `out`.
  return creation::CreateShared<InteractiveUserActions>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<InteractiveUserActions>& object) noexcept {
        if (const ulo::ResultCode rc = InteractiveUserActions::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(authenticationFactory, systemUtils);
      });
}

}  // namespace fde::auth::facade
