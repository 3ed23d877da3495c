/*
 * Provides four key encryptors, each of which wraps a user key into an EncryptedKey. They wrap by
 * an external key, by a token's key, by a certificate's public key or by a password. Each is made
 * through Create, which only allocates, and then Init, which checks its arguments and stores them.
 * The creator functions chain these two steps through CreateEncryptorObject. The token encryptor
 * hands both directions to its token. The others convert DRBG parameters and keys to core types,
 * call the core encryptor or decryptor and convert back, writing the caller's output only after
 * every step succeeded. The certificate encryptor can only encrypt.
 */
#include "auth/facade/encryptors/key_encryptors.h"

#include <algorithm>

#include "auth/core/credentials/certificate_assistant.h"
#include "auth/core/credentials/credential_key_encryptor.h"
#include "auth/facade/actions/local/copy_secure_string.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/types/converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {

// An encrypted key counts as usable only when both its id and its material are non-empty; the
// decryptors reject anything else before doing any work.
bool Usable(const EncryptedKey& encryptedKey) noexcept {
  return !encryptedKey.encryptedKeyId.empty() && !encryptedKey.encryptedKeyMaterial.empty();
}

// The creator sequence for an encryptor whose Init takes the creator's arguments.
template <class Class, class... Args>
ulo::ResultCode CreateEncryptorObject(const char* name, KeyEncryptorPtr& out, const Args&... args) noexcept {
  ulo::trace::Function fn(name);
  // Init receives the creator's arguments in the same order, for example (externalKey,
  // systemUtils) for the external-key encryptor. The first failing code of Create or Init is
  // returned.
  return creation::CreateShared<Class>(fn, out, "Failed to create object!",
                                       [&](std::unique_ptr<Class>& object) noexcept {
                                         if (const ulo::ResultCode rc = Class::Create(object); ulo::Failed(rc))
                                           return rc;
                                         return object->Init(args...);
                                       });
}

}  // namespace

// --- external key ---------------------------------------------------------------------

ulo::ResultCode ExternalKeyEncryptor::Create(std::unique_ptr<ExternalKeyEncryptor>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::ExternalKeyEncryptor::Create");
  // Allocation only; the encryptor has no key until Init.
  return creation::Allocate(fn, out);
}

ulo::ResultCode ExternalKeyEncryptor::Init(const Key& externalKey,
                                           const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::ExternalKeyEncryptor::Init");
  // Both checks come before anything is stored, so a rejected argument leaves externalKey_ and
  // systemUtils_ as they were; systemUtils_ is set only after the key copy succeeds.
  ULO_FAIL_IF(fn, !externalKey.IsValid(), ulo::result::kInvalidArgument) << "Invalid key";
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils";
  ULO_RETURN_IF_FAILED(fn, externalKey_.assign_copy(externalKey)) << "Failed to copy external key";
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

ulo::ResultCode ExternalKeyEncryptor::EncryptKey(const DrbgParams& params, const Key& key,
                                                 EncryptedKey& encryptedKey) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::ExternalKeyEncryptor::EncryptKey");
  ULO_FAIL_IF(fn, !key.IsValid(), ulo::result::kInvalidArgument) << "Invalid key";
  // Every input is converted to a core type first: the DRBG parameters, the key to protect and the
  // stored external key. A failure at any of these leaves encryptedKey untouched.
  core::DrbgContextStruct context;
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(params, context)) << "Failed to convert DRBG parameters!";
  core::UserKey coreKey;
  ULO_RETURN_IF_FAILED(fn, ConvertFacadeKey(key, coreKey)) << "Failed to convert key!";
  core::ExternalKey coreExternalKey;
  ULO_RETURN_IF_FAILED(fn, ConvertFacadeKey(externalKey_, coreExternalKey)) << "Failed to convert external key!";
  core::EncryptedKey coreEncrypted;
  // The core encryptor gets the stored system utils, the converted external key, the DRBG context
  // and the user key, and writes into a local core result.
  ULO_RETURN_IF_FAILED(fn, core::CredentialKeyEncryptor::Encrypt(systemUtils_, coreExternalKey, context, coreKey,
                                                                 coreEncrypted))
      << "Failed to encrypt key!";
  EncryptedKey result;
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertKey(coreEncrypted, result)) << "Failed to convert key!";
  // Moved into the caller's output only after the conversion back succeeded.
  encryptedKey = std::move(result);
  return ulo::result::kNoError;
}

ulo::ResultCode ExternalKeyEncryptor::DecryptKey(const EncryptedKey& encryptedKey, Key& key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::ExternalKeyEncryptor::DecryptKey");
  // Decryption uses no system utils; only the stored external key and the encrypted key are
  // converted.
  ULO_FAIL_IF(fn, !Usable(encryptedKey), ulo::result::kInvalidArgument) << "Invalid key";
  core::ExternalKey coreExternalKey;
  ULO_RETURN_IF_FAILED(fn, ConvertFacadeKey(externalKey_, coreExternalKey)) << "Failed to convert external key!";
  core::EncryptedKey coreEncrypted;
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertKey(encryptedKey, coreEncrypted)) << "Failed to convert key!";
  core::UserKey coreKey;
  ULO_RETURN_IF_FAILED(fn, core::CredentialKeyDecryptor::Decrypt(coreExternalKey, coreEncrypted, coreKey))
      << "Failed to decrypt key!";
  Key result;
  ULO_RETURN_IF_FAILED(fn, ConvertCoreKey(coreKey, result)) << "Failed to convert key!";
  key = std::move(result);
  return ulo::result::kNoError;
}

// --- token ----------------------------------------------------------------------------

ulo::ResultCode TokenEncryptor::Create(std::unique_ptr<TokenEncryptor>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenEncryptor::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode TokenEncryptor::Init(const ByteVector& keyIdentifier, const TokenPtr& token) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenEncryptor::Init");
  ULO_FAIL_IF(fn, token == nullptr, ulo::result::kInvalidArgument) << "Invalid token";
  KeyIdentifierList identifiers;
  // The token lists the key identifiers it holds, and keyIdentifier must match one of them byte
  // for byte. Equal length is checked before std::equal, so the comparison never reads past the
  // end of keyIdentifier.
  ULO_RETURN_IF_FAILED(fn, token->GetKeyIdentifiers(identifiers)) << "Failed to get key identifiers!";
  const bool held = std::any_of(identifiers.begin(), identifiers.end(), [&](const ByteVector& identifier) {
    return identifier.size() == keyIdentifier.size() &&
           std::equal(identifier.begin(), identifier.end(), keyIdentifier.begin());
  });
  // A token that does not hold the key fails here with kInvalidArgument, before anything is
  // stored.
  ULO_FAIL_IF(fn, !held, ulo::result::kInvalidArgument) << "Invalid token key id";
  ByteVector copy;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(keyIdentifier, copy)) << "Failed to copy key id!";
  // token_ and keyIdentifier_ are set together only after the copy succeeded, so a failed Init
  // leaves any earlier state whole.
  token_ = token;
  keyIdentifier_ = std::move(copy);
  return ulo::result::kNoError;
}

ulo::ResultCode TokenEncryptor::EncryptKey(const DrbgParams& params, const Key& key,
                                           EncryptedKey& encryptedKey) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenEncryptor::EncryptKey");
  // Keeps a local reference to the token for the whole call; an encryptor without a token reports
  // kNotInitialized.
  const TokenPtr token = token_;
  ULO_FAIL_IF(fn, token == nullptr, ulo::result::kNotInitialized) << "Invalid object state!";
  // The token does the work with the stored identifier. No key check or conversion happens here,
  // and the token writes encryptedKey itself.
  ULO_RETURN_IF_FAILED(fn, token->EncryptKey(keyIdentifier_, key, params, encryptedKey)) << "Failed to encrypt key!";
  return ulo::result::kNoError;
}

ulo::ResultCode TokenEncryptor::DecryptKey(const EncryptedKey& encryptedKey, Key& key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenEncryptor::DecryptKey");
  const TokenPtr token = token_;
  ULO_FAIL_IF(fn, token == nullptr, ulo::result::kNotInitialized) << "Invalid object state!";
  // Decryption is likewise left to the token, which writes `key` directly.
  ULO_RETURN_IF_FAILED(fn, token->DecryptKey(keyIdentifier_, encryptedKey, key)) << "Failed to decrypt key!";
  return ulo::result::kNoError;
}

// --- certificate ----------------------------------------------------------------------

ulo::ResultCode CertificateEncryptor::Create(std::unique_ptr<CertificateEncryptor>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CertificateEncryptor::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode CertificateEncryptor::Init(const ByteVector& certificate,
                                           const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CertificateEncryptor::Init");
  // Only the system utils are checked up front; the certificate itself is checked by the
  // extraction below.
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils";
  core::credentials::Certificate typed;
  // The bytes are marked as DER for the extraction.
  typed.format = core::credentials::kCertificateFormatDer;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(certificate, typed.data)) << "Failed to copy certificate!";
  ByteVector publicKey;
  ByteVector credentialId;
  // Yields the public key used for encryption and a credential id; both are stored only if the
  // extraction succeeds.
  ULO_RETURN_IF_FAILED(fn, core::CertificateAssistant::ExtractPublicKeyDataAndId(typed, publicKey, credentialId))
      << "Failed to extract public key!";
  credentialId_ = std::move(credentialId);
  publicKey_ = std::move(publicKey);
  // The certificate bytes are moved out of `typed`, which is not used afterwards.
  certificate_ = std::move(typed.data);
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

ulo::ResultCode CertificateEncryptor::EncryptKey(const DrbgParams& params, const Key& key,
                                                 EncryptedKey& encryptedKey) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CertificateEncryptor::EncryptKey");
  ULO_FAIL_IF(fn, !key.IsValid(), ulo::result::kInvalidArgument) << "Invalid key";
  core::DrbgContextStruct context;
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(params, context)) << "Failed to convert DRBG parameters!";
  ByteVector publicKey;
  // The stored public key is copied for each call, and that copy is what the core encryptor gets.
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(publicKey_, publicKey)) << "Failed to copy public key!";
  core::UserKey coreKey;
  ULO_RETURN_IF_FAILED(fn, ConvertFacadeKey(key, coreKey)) << "Failed to convert key!";
  core::EncryptedKey coreEncrypted;
  ULO_RETURN_IF_FAILED(fn,
                       core::CredentialKeyEncryptor::Encrypt(systemUtils_, publicKey, context, coreKey, coreEncrypted))
      << "Failed to encrypt key!";
  EncryptedKey result;
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertKey(coreEncrypted, result)) << "Failed to convert key!";
  encryptedKey = std::move(result);
  return ulo::result::kNoError;
}

// This encryptor holds only a public key, so every decrypt call fails with kNotSupported.
ulo::ResultCode CertificateEncryptor::DecryptKey(const EncryptedKey& /*encryptedKey*/, Key& /*key*/) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CertificateEncryptor::DecryptKey");
  return fn.Fail(ulo::result::kNotSupported) << "Not supported";
}

// --- password -------------------------------------------------------------------------

namespace {

// The temporaries of one password call, on the heap and wiped when they go.
struct PasswordWork {
  core::DrbgContextStruct context;
  core::UserKey key;
  core::SecureText16 password;
  core::EncryptedKey encryptedKey;
};

// Nothrow allocation; a null result becomes kOutOfMemory, and callers return it with their own
// trace.
ulo::ResultCode AllocateWork(const ulo::trace::Function& fn, std::unique_ptr<PasswordWork>& work) noexcept {
  work.reset(new (std::nothrow) PasswordWork);
  ULO_FAIL_IF(fn, work == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode PasswordEncryptor::Create(std::unique_ptr<PasswordEncryptor>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordEncryptor::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode PasswordEncryptor::Init(const core::SecureText16& password,
                                        const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordEncryptor::Init");
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils";
  ULO_RETURN_IF_FAILED(fn, local::CopySecureString(password, password_)) << "Failed to copy password";
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

ulo::ResultCode PasswordEncryptor::EncryptKey(const DrbgParams& params, const Key& key,
                                              EncryptedKey& encryptedKey) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordEncryptor::EncryptKey");
  ULO_FAIL_IF(fn, !key.IsValid(), ulo::result::kInvalidArgument) << "Invalid key";
  // A local reference keeps the system utils object alive for the whole call.
  const std::shared_ptr<ISystemUtils> systemUtils = systemUtils_;
  std::unique_ptr<PasswordWork> work;
  ULO_RETURN_IF_FAILED(fn, AllocateWork(fn, work));
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(params, work->context)) << "Failed to convert DRBG parameters!";
  ULO_RETURN_IF_FAILED(fn, ConvertFacadeKey(key, work->key)) << "Failed to convert key!";
  // The stored password is copied into the work area, and that copy is what the core encryptor
  // gets.
  ULO_RETURN_IF_FAILED(fn, local::CopySecureString(password_, work->password)) << "Failed to convert password!";
  ULO_RETURN_IF_FAILED(fn, core::CredentialKeyEncryptor::Encrypt(systemUtils, work->password, work->context, work->key,
                                                                 work->encryptedKey))
      << "Failed to encrypt key!";
  EncryptedKey result;
  // Only the final facade result is written to encryptedKey; the work area is released on every
  // return path.
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertKey(work->encryptedKey, result)) << "Failed to convert key!";
  encryptedKey = std::move(result);
  return ulo::result::kNoError;
}

ulo::ResultCode PasswordEncryptor::DecryptKey(const EncryptedKey& encryptedKey, Key& key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::PasswordEncryptor::DecryptKey");
  // Decryption uses no system utils; the password copy and the encrypted key alone recover the
  // user key.
  ULO_FAIL_IF(fn, !Usable(encryptedKey), ulo::result::kInvalidArgument) << "Invalid key";
  std::unique_ptr<PasswordWork> work;
  ULO_RETURN_IF_FAILED(fn, AllocateWork(fn, work));
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertKey(encryptedKey, work->encryptedKey)) << "Failed to convert key!";
  ULO_RETURN_IF_FAILED(fn, local::CopySecureString(password_, work->password)) << "Failed to convert password!";
  ULO_RETURN_IF_FAILED(fn, core::CredentialKeyDecryptor::Decrypt(work->password, work->encryptedKey, work->key))
      << "Failed to decrypt key!";
  Key result;
  ULO_RETURN_IF_FAILED(fn, ConvertCoreKey(work->key, result)) << "Failed to convert key!";
  // `key` is replaced only after decryption and conversion both succeeded.
  key = std::move(result);
  return ulo::result::kNoError;
}

// --- creators -------------------------------------------------------------------------

ulo::ResultCode DefaultExternalKeyEncryptorCreator::Create(const Key& externalKey,
                                                           const std::shared_ptr<ISystemUtils>& systemUtils,
                                                           KeyEncryptorPtr& out) noexcept {
  // Each creator names itself for the trace and passes its arguments to the encryptor's Init in
  // the same order.
  return CreateEncryptorObject<ExternalKeyEncryptor>("fde::auth::facade::DefaultExternalKeyEncryptorCreator::Create",
                                                     out, externalKey, systemUtils);
}

ulo::ResultCode DefaultTokenEncryptorCreator::Create(const ByteVector& keyIdentifier, const TokenPtr& token,
                                                     KeyEncryptorPtr& out) noexcept {
  // Fails when the token does not hold keyIdentifier, as checked in TokenEncryptor::Init.
  return CreateEncryptorObject<TokenEncryptor>("fde::auth::facade::DefaultTokenEncryptorCreator::Create", out,
                                               keyIdentifier, token);
}

ulo::ResultCode DefaultCertificateEncryptorCreator::Create(const ByteVector& certificate,
                                                           const std::shared_ptr<ISystemUtils>& systemUtils,
                                                           KeyEncryptorPtr& out) noexcept {
  // Fails when no public key can be extracted from the certificate.
  return CreateEncryptorObject<CertificateEncryptor>("fde::auth::facade::DefaultCertificateEncryptorCreator::Create",
                                                     out, certificate, systemUtils);
}

ulo::ResultCode DefaultPasswordEncryptorCreator::Create(const core::SecureText16& password,
                                                        const std::shared_ptr<ISystemUtils>& systemUtils,
                                                        KeyEncryptorPtr& out) noexcept {
  // The password is copied into the new encryptor by its Init.
  return CreateEncryptorObject<PasswordEncryptor>("fde::auth::facade::DefaultPasswordEncryptorCreator::Create", out,
                                                  password, systemUtils);
}

}  // namespace fde::auth::facade
