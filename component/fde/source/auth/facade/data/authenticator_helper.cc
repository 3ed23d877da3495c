/*
 * Runs one authentication attempt. A GetAuthenticationInfo overload converts the caller's secret
 * and asks the core for candidate matches. The secret can be a token, a user id or credential id
 * with a password, or an external key. The matches go into authInfos_. AuthenticateOnly then tries
 * each candidate's key until the decrypted master key material validates the stored tag over
 * authData_, and keeps the winner in result_. LoadOnly decrypts the sensitive data with
 * result_.masterKeyMaterial, so it depends on result_ having been set by AuthenticateOnly.
 * PrepareResult fills LoadOnly's optional outputs by finding result_.item among the decrypted
 * accounts.
 */
#include "auth/facade/data/authenticator_helper.h"

#include <new>
#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/core/keys/auth_tag_helper.h"
#include "auth/core/lookups/users_helper.h"
#include "auth/facade/data/readonly_sensitive_data.h"
#include "auth/facade/types/converters.h"

namespace fde::auth::facade {

namespace {


// The password's units before its terminator, in wipe-on-free storage.
ulo::ResultCode CopyPasswordUnits(const core::SecureText16& password, core::SecureText16& out) noexcept {
  // Counts units up to the first u'\0' or the end of the buffer, whichever comes first. For
  // example, an 8-unit buffer holding "abc" followed by five terminators gives length 3. A buffer
  // with no terminator is copied whole.
  std::size_t length = 0;
  while (length < password.size() && password[length] != u'\0') ++length;
  // The copy is built in a local so `out` is replaced only after the append succeeded; on failure
  // `out` keeps its previous content.
  core::SecureText16 copy;
  // An empty password, or one starting with a terminator, skips the append and yields an empty
  // copy.
  if (length != 0) {
    if (const ulo::ResultCode rc = copy.append(password.data(), password.data() + length); ulo::Failed(rc)) return rc;
  }
  out = std::move(copy);
  return ulo::result::kNoError;
}

// The converted inputs of a password lookup.
struct PasswordLookup {
  ByteVector id;
  core::SecureText16 password;
};

// The record is allocated with nothrow new so an allocation failure is returned as kOutOfMemory.
// idFailure is the trace message used when copying the id fails, which lets the user-id and
// credential-id paths report different messages.
ulo::ResultCode ConvertPasswordLookup(const ulo::trace::Function& fn, const ByteVector& id,
                                      const core::SecureText16& password, const char* idFailure,
                                      std::unique_ptr<PasswordLookup>& out) noexcept {
  out.reset(new (std::nothrow) PasswordLookup);
  ULO_FAIL_IF(fn, out == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(id, out->id)) << idFailure;
  ULO_RETURN_IF_FAILED(fn, CopyPasswordUnits(password, out->password)) << "Failed to convert password!";
  return ulo::result::kNoError;
}

}  // namespace

// Resets both key buffers and the matched item, so a reused record carries nothing from an earlier
// candidate into the next try.
void AuthenticatedKeys::Clear() noexcept {
  credentialKeyMaterial = SecureByteVector();
  masterKeyMaterial = SecureByteVector();
  item = {};
}

// Rejects a null controller, auth data or tag with kUnexpected before constructing. The helper
// stores these pointers rather than copies, and later steps dereference them without checking
// again.
ulo::ResultCode AuthenticatorHelper::Create(const InsensitivePrivateData& data,
                                            std::unique_ptr<AuthenticatorHelper>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticatorHelper::Create");
  ULO_FAIL_IF(op, data.insensitiveDataController == nullptr, ulo::result::kUnexpected)
      << "Insensitive data controller is invalid";
  ULO_FAIL_IF(op, data.authData == nullptr, ulo::result::kUnexpected) << "authentication data is invalid";
  ULO_FAIL_IF(op, data.authTag == nullptr, ulo::result::kUnexpected) << "authentication tag is invalid";
  std::unique_ptr<AuthenticatorHelper> helper(new (std::nothrow) AuthenticatorHelper(data));
  ULO_FAIL_IF(op, helper == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate object!";
  out = std::move(helper);
  return op.Return(ulo::result::kNoError);
}

// A null token fails with kInvalidArgument before anything is read. Otherwise the token's private
// data supplies holder.token for the core lookup, which writes its candidates into authInfos_.
ulo::ResultCode AuthenticatorHelper::GetAuthenticationInfo(const TokenPtr& token) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticatorHelper::GetAuthenticationInfo");
  ULO_FAIL_IF(op, token == nullptr, ulo::result::kInvalidArgument) << "Token object is not valid";
  TokenPrivateData holder;
  ULO_RETURN_IF_FAILED(op, token->GetPrivateData(holder)) << "Failed to get private data";
  ULO_RETURN_IF_FAILED(op, core::AuthenticationHelper::GetAuthInfo(insensitiveDataController_->device.accounts,
                                                                   holder.token, authInfos_))
      << "Failed to get master key";
  return op.Return(ulo::result::kNoError);
}

// The id and the password, cut at its first terminator, are copied into a heap PasswordLookup
// owned by `lookup`. The core sees these copies, which are released when the function returns.
ulo::ResultCode AuthenticatorHelper::GetAuthenticationInfo(ByUserId, const ByteVector& userId,
                                                           const core::SecureText16& password) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticatorHelper::GetAuthenticationInfo");
  std::unique_ptr<PasswordLookup> lookup;
  ULO_RETURN_IF_FAILED(op, ConvertPasswordLookup(op, userId, password, "Failed to convert user id!", lookup));
  ULO_RETURN_IF_FAILED(
      op, core::AuthenticationHelper::GetAuthInfo(insensitiveDataController_->device.accounts,
                                                  core::UserIdAndPassword{lookup->id, lookup->password}, authInfos_))
      << "Failed to get master key";
  return op.Return(ulo::result::kNoError);
}

// Same flow as the user-id overload. Only the core request type and the id conversion message
// differ.
ulo::ResultCode AuthenticatorHelper::GetAuthenticationInfo(ByCredentialId, const ByteVector& credentialId,
                                                           const core::SecureText16& password) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticatorHelper::GetAuthenticationInfo");
  std::unique_ptr<PasswordLookup> lookup;
  ULO_RETURN_IF_FAILED(op,
                       ConvertPasswordLookup(op, credentialId, password, "Failed to convert credential id!", lookup));
  ULO_RETURN_IF_FAILED(op, core::AuthenticationHelper::GetAuthInfo(
                               insensitiveDataController_->device.accounts,
                               core::CredentialIdAndPassword{lookup->id, lookup->password}, authInfos_))
      << "Failed to get master key";
  return op.Return(ulo::result::kNoError);
}

// The external key is converted into a heap core key first. A conversion failure returns before
// the core lookup runs.
ulo::ResultCode AuthenticatorHelper::GetAuthenticationInfo(const Key& externalKey) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticatorHelper::GetAuthenticationInfo");
  std::unique_ptr<core::ExternalKey> converted(new (std::nothrow) core::ExternalKey);
  ULO_FAIL_IF(op, converted == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, ConvertFacadeKey(externalKey, *converted)) << "Failed to convert credential Id!";
  ULO_RETURN_IF_FAILED(
      op, core::AuthenticationHelper::GetAuthInfo(insensitiveDataController_->device.accounts, *converted, authInfos_))
      << "Failed to get master key";
  return op.Return(ulo::result::kNoError);
}

// Validates the material against the tag computed over the whole authData_ buffer. It then copies
// the material into result_ through a local, so result_ is unchanged if validation or the copy
// fails. Only masterKeyMaterial is set here; credentialKeyMaterial and item keep whatever they
// held.
ulo::ResultCode AuthenticatorHelper::AuthenticateOnly(const SecureByteVector& masterKeyMaterial) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticatorHelper::AuthenticateOnly");
  ULO_RETURN_IF_FAILED(op, core::AuthTagHelper::Validate(masterKeyMaterial, authData_->data(),
                                                         static_cast<std::uint32_t>(authData_->size()), *authTag_))
      << "Failed to validate AuthTag!";
  SecureByteVector copy;
  ULO_RETURN_IF_FAILED(op, core::CopyBytes(masterKeyMaterial, copy)) << "Failed to copy master key|";
  result_.masterKeyMaterial = std::move(copy);
  return op.Return(ulo::result::kNoError);
}

// Walks authInfos_ in order. For each match, the entry's decryptor and the match's key yield
// credential and master key material into `scratch`, which must then pass the tag check. The first
// success moves scratch, including the matching item, into result_. Failures are noted in the
// trace and the loop moves on. With no candidates at all, the result is
// kIncorrectAuthenticationTag.
ulo::ResultCode AuthenticatorHelper::AuthenticateOnly() noexcept {
  ulo::trace::DetailedOperation op("fde::auth::facade::AuthenticatorHelper::AuthenticateOnly");
  op.Begin();
  std::unique_ptr<AuthenticatedKeys> scratch(new (std::nothrow) AuthenticatedKeys);
  ULO_FAIL_IF(op, scratch == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  for (const core::AuthInfo& info : authInfos_) {
    // Entries with no matches or no decryptor cannot yield material and are skipped.
    if (info.matches.empty() || info.decryptor == nullptr) continue;
    for (const core::insensitive::AccountHelper::Match& item : info.matches) {
      // Nothing of a failed candidate may reach the next one.
      scratch->Clear();
      if (item.key == nullptr) continue;
      ulo::ResultCode rc = core::AuthenticationHelper::GetMasterKeyMaterial(
          *info.decryptor, *item.key, scratch->credentialKeyMaterial, scratch->masterKeyMaterial);
      if (ulo::Failed(rc)) {
        op.ResultNote(rc) << "Failed to decrypt master key item!";
        continue;
      }
      // On success this also sets result_.masterKeyMaterial. The move that follows then replaces
      // all of result_ with scratch's fields.
      rc = AuthenticateOnly(scratch->masterKeyMaterial);
      if (ulo::Failed(rc)) {
        op.ResultNote(rc) << "Failed to authenticate master key item!";
        continue;
      }
      scratch->item = item;
      result_ = std::move(*scratch);
      op.EndSuffix() << "(success)";
      return op.Return(rc);
    }
  }
  // Drops the material left by the last failed candidate before reporting failure.
  scratch->Clear();
  return op.Return(fde::auth::core::result::kIncorrectAuthenticationTag);
}

// Builds a SensitiveDataController from the insensitive context and loads it with
// result_.masterKeyMaterial, filling the ephemeral data as well. Both live in one heap record, so
// any early return frees them together. The optional outputs are resolved before the controller is
// moved into the creator, because after that move `loaded` no longer holds it.
ulo::ResultCode AuthenticatorHelper::LoadOnly(const std::shared_ptr<ISystemUtils>& systemUtils,
                                              std::shared_ptr<IReadonlySensitiveData>& out, ByteVector* userId,
                                              ByteVector* credentialId, IntermediateKey* key) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticatorHelper::LoadOnly");
  struct Loaded {
    std::unique_ptr<core::SensitiveDataController> controller;
    core::sensitive::DeviceEphemeral ephemeral;
  };
  std::unique_ptr<Loaded> loaded(new (std::nothrow) Loaded);
  ULO_FAIL_IF(op, loaded == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  loaded->controller.reset(new (std::nothrow) core::SensitiveDataController(insensitiveDataController_->context));
  ULO_FAIL_IF(op, loaded->controller == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate controller object";
  ULO_RETURN_IF_FAILED(
      op, loaded->controller->Load(result_.masterKeyMaterial, *insensitiveDataController_, loaded->ephemeral))
      << "Failed to load object model!";
  // With no output requested the account lookup is skipped, so its failure cannot fail such a
  // call.
  if (userId != nullptr || credentialId != nullptr || key != nullptr) {
    ULO_RETURN_IF_FAILED(op, PrepareResult(*loaded->controller, result_, userId, credentialId, key))
        << "Failed to prepare result";
  }
  const ulo::ResultCode rc = DefaultReadonlySensitiveDataCreator::Create(
      std::move(loaded->controller), std::move(loaded->ephemeral), systemUtils, out);
  if (ulo::Failed(rc)) {
    // The intermediate key handed out above is plain key material: it does not outlive a
    // failed call.
    if (key != nullptr) *key = IntermediateKey();
    return op.Fail(rc) << "Failed to create object!";
  }
  return op.Return(ulo::result::kNoError);
}

// Finds result.item among the decrypted accounts. A non-null item field whose counterpart is not
// found fails with kUnexpected. A null field, as after authentication by master key material,
// makes the matching output empty. Outputs are written in the order user id, credential id, key,
// so a failure part way leaves earlier outputs already set.
ulo::ResultCode AuthenticatorHelper::PrepareResult(const core::SensitiveDataController& controller,
                                                   const AuthenticatedKeys& result, ByteVector* userId,
                                                   ByteVector* credentialId, IntermediateKey* key) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticatorHelper::PrepareResult");
  core::sensitive::UsersHelper::Match found;
  ULO_RETURN_IF_FAILED(op, core::sensitive::UsersHelper::Find(controller.device.accounts, result.item, found))
      << "Failed to find items";
  ULO_FAIL_IF(op, result.item.account != nullptr && found.account == nullptr, ulo::result::kUnexpected)
      << "Failed to find account";
  ULO_FAIL_IF(op, result.item.credential != nullptr && found.credential == nullptr, ulo::result::kUnexpected)
      << "Failed to find credential";
  ULO_FAIL_IF(op, result.item.key != nullptr && found.key == nullptr, ulo::result::kUnexpected) << "Failed to find key";
  if (userId != nullptr) {
    if (found.account != nullptr) {
      ULO_RETURN_IF_FAILED(op, core::CopyBytes(found.account->sid, *userId)) << "Failed to convert user id";
    } else {
      *userId = ByteVector();
    }
  }
  if (credentialId != nullptr) {
    if (found.credential != nullptr) {
      ULO_RETURN_IF_FAILED(op, core::CopyBytes(found.credential->credentialId, *credentialId))
          << "Failed to convert credential id";
    } else {
      *credentialId = ByteVector();
    }
  }
  if (key != nullptr) {
    if (found.key != nullptr) {
      SecureByteVector material;
      // The key's material is the credential key material recovered during authentication; its id
      // and metadata come from the decrypted record.
      ULO_RETURN_IF_FAILED(op, core::CopyBytes(result.credentialKeyMaterial, material)) << "Failed to copy material";
      // The wrapped key's own id is the one its decryption yields (encryptedKeyId); keyId
      // names the encrypted form.
      core::UserKey coreKey;
      ULO_RETURN_IF_FAILED(op, coreKey.Set(found.key->encryptedKeyId, material, found.key->metadata))
          << "Failed to set key";
      IntermediateKey converted;
      ULO_RETURN_IF_FAILED(op, ConvertCoreKey(coreKey, converted)) << "Failed to convert intermediate key";
      *key = std::move(converted);
    } else {
      *key = IntermediateKey();
    }
  }
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::facade
