/*
 * Builds credential blocks that carry a key wrapped under a password, a token or a certificate.
 * Each public Create* call allocates a CredentialWork and has a private EncryptKeyBy* method wrap
 * the key and fill the credential id. It then hands the pair to FinishBlock, which installs the
 * key as active, applies the fixed policy and moves the block into the caller's output. The
 * wrapping methods get an encryptor factory from the authentication factory, plus an assistant for
 * tokens and certificates, and stamp the wrapped key with the current time from the system
 * utilities. Init must succeed before any Create* call, since those methods use both stored
 * collaborators directly.
 */
#include "auth/facade/actions/credential_helper.h"

#include <new>
#include <utility>

#include "auth/facade/assistants/password_assistant.h"
#include "auth/facade/common/creator.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {

// A block under construction; its key material is wiped when it goes, on every path.
struct CredentialWork {
  Credential credential;
  EncryptedCredentialKey key;
};

// Allocates without throwing, so the noexcept callers get kOutOfMemory as a result code instead of
// an exception; on that path work stays null and the caller returns before touching it.
ulo::ResultCode AllocateWork(const ulo::trace::Function& fn, std::unique_ptr<CredentialWork>& work) noexcept {
  work.reset(new (std::nothrow) CredentialWork);
  ULO_FAIL_IF(fn, work == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  return ulo::result::kNoError;
}

// Every credential made here may be changed by its owner and changed back, and never expires.
void SetNewCredentialDefaults(std::uint32_t credentialType, Credential& credential) noexcept {
  credential.credentialType = credentialType;
  credential.credentialPolicy.canChangeCredential = 1;
  credential.credentialPolicy.allowSameCredential = 1;
  credential.credentialPolicy.mustChangeNextLogon = 0;
  credential.credentialPolicy.expirationPeriod = 0;
}

// Status written into the wrapped key by FinishBlock before the key joins the credential's key
// list.
constexpr std::uint32_t kActive = 1;

// The wrapped key becomes the block's one active key; the finished block replaces `out`.
ulo::ResultCode FinishBlock(const ulo::trace::Function& fn, std::uint32_t credentialType, CredentialWork& work,
                            Credential& out) noexcept {
  work.key.status = kActive;
  ULO_RETURN_IF_FAILED(fn, work.credential.encryptedCredentialKeys.append(std::move(work.key)))
      << "Failed to add credential key";
  SetNewCredentialDefaults(credentialType, work.credential);
  // out is written only here, after every earlier step succeeded, so on any failure the caller's
  // credential keeps its previous contents.
  out = std::move(work.credential);
  return ulo::result::kNoError;
}

}  // namespace

// Only allocates; the object holds no collaborators until Init succeeds.
ulo::ResultCode CredentialHelper::Create(std::unique_ptr<CredentialHelper>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode CredentialHelper::Init(const AuthenticationFactoryPtr& authenticationFactory,
                                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::Init");
  // Both arguments are checked before either is stored, so a failed Init leaves the members as
  // Create left them.
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kInvalidArgument)
      << "Invalid authentication factory object";
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils object";
  authenticationFactory_ = authenticationFactory;
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

// Releases the system utilities and then the factory, the same order in which the members would be
// destroyed implicitly.
CredentialHelper::~CredentialHelper() {
  systemUtils_.reset();
  authenticationFactory_.reset();
}

// Wraps the key under the password, then copies the given id into the block. The DRBG parameters
// are cleared inside EncryptKeyByPassword, so if the id copy or FinishBlock fails afterwards, the
// caller gets an error with params already cleared.
ulo::ResultCode CredentialHelper::CreateByPassword(const Key& key, const ByteVector& credentialId,
                                                   const core::SecureText16& password, DrbgParams& params,
                                                   Credential& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::CreateByPassword");
  std::unique_ptr<CredentialWork> work;
  ULO_RETURN_IF_FAILED(fn, AllocateWork(fn, work));
  ULO_RETURN_IF_FAILED(fn, EncryptKeyByPassword(key, password, params, work->key)) << "Failed to encrypt key";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(credentialId, work->credential.credentialId))
      << "Failed to copy credential id";
  return FinishBlock(fn, credential_type::kPassword, *work, out);
}

// Turns the login name into a credential id, then builds the block exactly as the id overload
// does; out is written only by that overload.
ulo::ResultCode CredentialHelper::CreateByPassword(const Key& key, const ulo_px::string16_t& loginName,
                                                   const core::SecureText16& password, DrbgParams& params,
                                                   Credential& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::CreateByPassword");
  ByteVector credentialId;
  ULO_RETURN_IF_FAILED(fn, helpers::Login::ConvertLoginToCredentialId(loginName, credentialId))
      << "Failed to convert login name to credential id!";
  // The call goes through the interface reference; because the class is final, it reaches the
  // ByteVector overload above.
  ICredentialHelper& self = *this;
  ULO_RETURN_IF_FAILED(fn, self.CreateByPassword(key, credentialId, password, params, out))
      << "Failed to create new credential block!";
  return ulo::result::kNoError;
}

// The caller does not supply a credential id here: EncryptKeyByToken derives it from tokenKeyId
// through the token assistant and writes it into the work block.
ulo::ResultCode CredentialHelper::CreateByToken(const Key& key, const TokenPtr& token, const ByteVector& tokenKeyId,
                                                DrbgParams& params, Credential& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::CreateByToken");
  std::unique_ptr<CredentialWork> work;
  ULO_RETURN_IF_FAILED(fn, AllocateWork(fn, work));
  ULO_RETURN_IF_FAILED(fn, EncryptKeyByToken(key, token, tokenKeyId, params, work->credential, work->key))
      << "Failed to encrypt key";
  return FinishBlock(fn, credential_type::kToken, *work, out);
}

// The credential id comes from the certificate itself, converted by the certificate assistant
// inside EncryptKeyByCertificate.
ulo::ResultCode CredentialHelper::CreateByCertificate(const Key& key, const ByteVector& certificate,
                                                      DrbgParams& params, Credential& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::CreateByCertificate");
  std::unique_ptr<CredentialWork> work;
  ULO_RETURN_IF_FAILED(fn, AllocateWork(fn, work));
  ULO_RETURN_IF_FAILED(fn, EncryptKeyByCertificate(key, certificate, params, work->credential, work->key))
      << "Failed to encrypt key";
  // A certificate's key is a token key held outside a token: the same credential type.
  return FinishBlock(fn, credential_type::kToken, *work, out);
}

// Converts into a local vector first, so credentialId is unchanged if the conversion fails.
ulo::ResultCode CredentialHelper::SetCredentialId(const ulo_px::string16_t& loginName,
                                                  ByteVector& credentialId) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::SetCredentialId");
  ByteVector converted;
  ULO_RETURN_IF_FAILED(fn, helpers::Login::ConvertLoginToCredentialId(loginName, converted))
      << "Failed to convert login name to credential id!";
  credentialId = std::move(converted);
  return ulo::result::kNoError;
}

// The DRBG parameters serve this one wrapping: they are dropped (wiped) once the wrapped
// key carries its time stamp, and kept for a retry when anything before fails.
ulo::ResultCode CredentialHelper::EncryptKeyByPassword(const Key& key, const core::SecureText16& password,
                                                       DrbgParams& params, EncryptedCredentialKey& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::EncryptKeyByPassword");
  std::shared_ptr<IKeyEncryptorFactory> encryptorFactory;
  // The encryptor factory is fetched from the authentication factory on every call; nothing is
  // cached in this object.
  ULO_RETURN_IF_FAILED(fn, authenticationFactory_->GetKeyEncryptorFactory(encryptorFactory))
      << "Failed to get key encryptor factory";
  KeyEncryptorPtr encryptor;
  // The encryptor is built from the password itself; EncryptKey then takes params and the key and
  // writes the wrapped key into out.
  ULO_RETURN_IF_FAILED(fn, encryptorFactory->CreateEncryptor(password, encryptor)) << "Failed to get key encryptor";
  ULO_RETURN_IF_FAILED(fn, encryptor->EncryptKey(params, key, out)) << "Failed to encrypt key";
  ULO_RETURN_IF_FAILED(fn, systemUtils_->GetCurrentDateTime(out.creationTime)) << "Failed to get current time";
  params = DrbgParams{};
  return ulo::result::kNoError;
}

// Same sequence as the password path, with the encryptor keyed by tokenKeyId and the token, plus
// one step. After the key is wrapped and before the time stamp, the token assistant turns
// tokenKeyId into the credential id and writes it into credential.
ulo::ResultCode CredentialHelper::EncryptKeyByToken(const Key& key, const TokenPtr& token,
                                                    const ByteVector& tokenKeyId, DrbgParams& params,
                                                    Credential& credential, EncryptedCredentialKey& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::EncryptKeyByToken");
  std::shared_ptr<IKeyEncryptorFactory> encryptorFactory;
  ULO_RETURN_IF_FAILED(fn, authenticationFactory_->GetKeyEncryptorFactory(encryptorFactory))
      << "Failed to get key encryptor factory";
  std::shared_ptr<ITokenAssistant> tokenAssistant;
  ULO_RETURN_IF_FAILED(fn, authenticationFactory_->GetTokenAssistant(tokenAssistant));
  KeyEncryptorPtr encryptor;
  ULO_RETURN_IF_FAILED(fn, encryptorFactory->CreateEncryptor(tokenKeyId, token, encryptor))
      << "Failed to get key encryptor";
  ULO_RETURN_IF_FAILED(fn, encryptor->EncryptKey(params, key, out)) << "Failed to encrypt key";
  ULO_RETURN_IF_FAILED(fn, tokenAssistant->ConvertTokenKeyIdToCredentialId(tokenKeyId, credential.credentialId));
  ULO_RETURN_IF_FAILED(fn, systemUtils_->GetCurrentDateTime(out.creationTime)) << "Failed to get current time";
  params = DrbgParams{};
  return ulo::result::kNoError;
}

// Like the token path, but the encryptor and the credential id both come from the certificate
// bytes. If the id conversion fails, the key has already been wrapped into out, while params are
// still intact.
ulo::ResultCode CredentialHelper::EncryptKeyByCertificate(const Key& key, const ByteVector& certificate,
                                                          DrbgParams& params, Credential& credential,
                                                          EncryptedCredentialKey& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CredentialHelper::EncryptKeyByCertificate");
  std::shared_ptr<IKeyEncryptorFactory> encryptorFactory;
  ULO_RETURN_IF_FAILED(fn, authenticationFactory_->GetKeyEncryptorFactory(encryptorFactory))
      << "Failed to get key encryptor factory";
  std::shared_ptr<ICertificateAssistant> certificateAssistant;
  ULO_RETURN_IF_FAILED(fn, authenticationFactory_->GetCertificateAssistant(certificateAssistant))
      << "Failed to get certificate assistant";
  KeyEncryptorPtr encryptor;
  ULO_RETURN_IF_FAILED(fn, encryptorFactory->CreateEncryptor(certificate, encryptor))
      << "Failed to get key encryptor";
  ULO_RETURN_IF_FAILED(fn, encryptor->EncryptKey(params, key, out)) << "Failed to encrypt key";
  ULO_RETURN_IF_FAILED(fn, certificateAssistant->ConvertCertificateToCredentialId(certificate,
                                                                                  credential.credentialId))
      << "Failed to convert certificate to credential id!";
  ULO_RETURN_IF_FAILED(fn, systemUtils_->GetCurrentDateTime(out.creationTime)) << "Failed to get current time";
  params = DrbgParams{};
  return ulo::result::kNoError;
}

// Runs Create and then Init inside the lambda handed to creation::CreateShared; a failure from
// Create returns its code before Init runs.
ulo::ResultCode DefaultCredentialHelperCreator::Create(const AuthenticationFactoryPtr& authenticationFactory,
                                                       const std::shared_ptr<ISystemUtils>& systemUtils,
                                                       std::shared_ptr<ICredentialHelper>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultCredentialHelperCreator::Create");
  return creation::CreateShared<CredentialHelper>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<CredentialHelper>& object) noexcept {
        if (const ulo::ResultCode rc = CredentialHelper::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(authenticationFactory, systemUtils);
      });
}

}  // namespace fde::auth::facade
