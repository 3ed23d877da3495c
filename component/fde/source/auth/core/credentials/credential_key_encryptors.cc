// The four credential key encryptors and their creation functions.
#include "auth/core/common/random_generator.h"
#include "auth/core/credentials/certificate_encryptor.h"
#include "auth/core/credentials/credential_key_encryptor.h"
#include "auth/core/credentials/external_key_handler.h"
#include "auth/core/credentials/object_creation.h"
#include "auth/core/credentials/password_handler.h"
#include "auth/core/credentials/secure_text_copy.h"
#include "auth/core/credentials/token_encryptor.h"
#include "auth/core/credentials/token_helper.h"
#include "auth/core/common/released_output.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {

// Every Init calls this first, so a missing system utils object fails with kInvalidArgument before
// any secret is copied and before any DRBG parameter is touched.
ulo::ResultCode CheckSystemUtils(const ulo::trace::Function& fn, const SystemUtilsPtr& systemUtils) noexcept {
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "System utils object is not valid";
  return ulo::result::kNoError;
}

}  // namespace

// Holds its own copy of the password and its own random generator. EncryptKey hands both, with the
// system utils, to PasswordHandler, so each call wraps with randomness from this object's
// generator.
class CredentialKeyEncryptorByPassword final : public ICredentialKeyEncryptor {
 public:
  // The fallible steps run in a fixed order: system utils check, password copy, then the
  // generator, which takes over drbgParams. Members are assigned only after all three succeed.
  ulo::ResultCode Init(const SystemUtilsPtr& systemUtils, const SecureText16& password,
                       DrbgContextStruct& drbgParams) noexcept {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyEncryptorByPassword::Init");
    ULO_RETURN_IF_FAILED(op, CheckSystemUtils(op, systemUtils)) << "System utils object is not valid";
    // The copy goes into a local first. A failed copy then returns before the generator has taken
    // over drbgParams, so the caller's parameters stay as they were passed.
    SecureText16 copy;
    ULO_RETURN_IF_FAILED(op, CopySecureText(password, copy)) << "Failed to copy password";
    // This is the last fallible step because on success it leaves drbgParams empty. A check placed
    // after it could fail with the parameters already gone.
    ULO_RETURN_IF_FAILED(op, randomGenerator_.Init(systemUtils, drbgParams)) << "Failed to initialize DRBG object";
    password_ = std::move(copy);
    systemUtils_ = systemUtils;
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode EncryptKey(const UserKey& credentialKey, EncryptedKey& encryptedKey) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyEncryptorByPassword::EncryptKey");
    // systemUtils_ is passed as a raw pointer. The shared pointer held in systemUtils_ keeps that
    // object alive for as long as this encryptor exists.
    ULO_RETURN_IF_FAILED(op, credentials::PasswordHandler::EncryptKey(credentialKey, password_, randomGenerator_,
                                                                      systemUtils_.get(), encryptedKey))
        << "Failed to encrypt credential key";
    return op.Return(ulo::result::kNoError);
  }

 private:
  // Seeded once in Init and used by every EncryptKey call on this object, so its state advances
  // from one call to the next.
  RandomGenerator randomGenerator_;
  SystemUtilsPtr systemUtils_;
  SecureText16 password_;
};

// Same shape as the password encryptor, with an external key as the secret and ExternalKeyHandler
// doing the wrapping.
class CredentialKeyEncryptorByExternalKey final : public ICredentialKeyEncryptor {
 public:
  ulo::ResultCode Init(const SystemUtilsPtr& systemUtils, const ExternalKey& externalKey,
                       DrbgContextStruct& drbgParams) noexcept {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyEncryptorByExternalKey::Init");
    ULO_RETURN_IF_FAILED(op, CheckSystemUtils(op, systemUtils)) << "System utils object is not valid";
    // An invalid key is refused here, before the copy and before drbgParams are taken over.
    ULO_FAIL_IF(op, !externalKey.IsValid(), ulo::result::kInvalidArgument) << "Invalid external key";
    ExternalKey copy;
    // assign_copy can fail, so the key is copied into a local with a checked result instead of
    // being assigned straight to externalKey_.
    ULO_RETURN_IF_FAILED(op, copy.assign_copy(externalKey)) << "Failed to copy external key";
    ULO_RETURN_IF_FAILED(op, randomGenerator_.Init(systemUtils, drbgParams)) << "Failed to initialize DRBG object";
    externalKey_ = std::move(copy);
    systemUtils_ = systemUtils;
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode EncryptKey(const UserKey& credentialKey, EncryptedKey& encryptedKey) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyEncryptorByExternalKey::EncryptKey");
    ULO_RETURN_IF_FAILED(op, credentials::ExternalKeyHandler::EncryptKey(credentialKey, externalKey_, randomGenerator_,
                                                                         systemUtils_.get(), encryptedKey))
        << "Failed to encrypt credential key";
    return op.Return(ulo::result::kNoError);
  }

 private:
  RandomGenerator randomGenerator_;
  SystemUtilsPtr systemUtils_;
  ExternalKey externalKey_;
};

// Keeps a shared reference to the token, which stays alive as long as the encryptor does. Also
// keeps its own copy of the key id that names the token key to wrap under.
class CredentialKeyEncryptorByToken final : public ICredentialKeyEncryptor {
 public:
  ulo::ResultCode Init(const SystemUtilsPtr& systemUtils, const TokenPtr& token, const ByteVector& tokenKeyId,
                       DrbgContextStruct& drbgParams) noexcept {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyEncryptorByToken::Init");
    ULO_RETURN_IF_FAILED(op, CheckSystemUtils(op, systemUtils)) << "System utils object is not valid";
    // Token and key id are checked before anything is copied and before drbgParams are consumed.
    ULO_RETURN_IF_FAILED(op, TokenHelper::ValidateTokenAndKey(token, tokenKeyId)) << "Invalid token";
    ByteVector keyId;
    ULO_RETURN_IF_FAILED(op, CopyBytes(tokenKeyId, keyId)) << "Failed to copy token key id";
    ULO_RETURN_IF_FAILED(op, randomGenerator_.Init(systemUtils, drbgParams)) << "Failed to initialize DRBG object";
    systemUtils_ = systemUtils;
    token_ = token;
    tokenKeyId_ = std::move(keyId);
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode EncryptKey(const UserKey& credentialKey, EncryptedKey& encryptedKey) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyEncryptorByToken::EncryptKey");
    // token_ is dereferenced without a check. It is set only by a successful Init, and the
    // creation functions hand out an object only after Init succeeded.
    ULO_RETURN_IF_FAILED(op, credentials::TokenHandler::EncryptKey(credentialKey, token_->GetKeyHive(), tokenKeyId_,
                                                                   randomGenerator_, systemUtils_.get(), encryptedKey))
        << "Failed to encrypt credential key";
    return op.Return(ulo::result::kNoError);
  }

 private:
  RandomGenerator randomGenerator_;
  SystemUtilsPtr systemUtils_;
  TokenPtr token_;
  ByteVector tokenKeyId_;
};

// Unlike the other encryptors, this one receives its key already copied by its creation function
// and moved in through Init2.
class CredentialKeyEncryptorByCertificate final : public ICredentialKeyEncryptor {
 public:
  // The public key is not examined here: an empty one fails at encryption.
  ulo::ResultCode Init2(const SystemUtilsPtr& systemUtils, ByteVector&& publicKey,
                        DrbgContextStruct& drbgParams) noexcept {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyEncryptorByCertificate::Init2");
    ULO_RETURN_IF_FAILED(op, CheckSystemUtils(op, systemUtils)) << "System utils object is not valid";
    // Nothing here needs copying, so the generator takes over drbgParams right after the system
    // utils check.
    ULO_RETURN_IF_FAILED(op, randomGenerator_.Init(systemUtils, drbgParams)) << "Failed to initialize DRBG object";
    // The vector is moved from only after the generator has started, so a failed Init2 leaves it
    // intact.
    publicKey_ = std::move(publicKey);
    systemUtils_ = systemUtils;
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode EncryptKey(const UserKey& credentialKey, EncryptedKey& encryptedKey) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyEncryptorByCertificate::EncryptKey");
    ULO_RETURN_IF_FAILED(op, credentials::CertificateHandler::EncryptKey(credentialKey, publicKey_, randomGenerator_,
                                                                         systemUtils_.get(), encryptedKey))
        << "Failed to encrypt credential key";
    return op.Return(ulo::result::kNoError);
  }

 private:
  RandomGenerator randomGenerator_;
  SystemUtilsPtr systemUtils_;
  ByteVector publicKey_;
};

ulo::ResultCode CreatePasswordBasedCredentialKeyEncryptor(const SystemUtilsPtr& systemUtils,
                                                          const SecureText16& password, DrbgContextStruct& drbgParams,
                                                          CredentialKeyEncryptorPtr& encryptor) noexcept {
  ulo::trace::Operation op("fde::auth::core::CreatePasswordBasedCredentialKeyEncryptor");
  return creation::CreateObject<CredentialKeyEncryptorByPassword>(
      op, encryptor, [&](CredentialKeyEncryptorByPassword& object) noexcept {
        return object.Init(systemUtils, password, drbgParams);
      });
}

ulo::ResultCode CreateExternalKeyBasedCredentialKeyEncryptor(const SystemUtilsPtr& systemUtils,
                                                             const ExternalKey& externalKey,
                                                             DrbgContextStruct& drbgParams,
                                                             CredentialKeyEncryptorPtr& encryptor) noexcept {
  ulo::trace::Operation op("fde::auth::core::CreateExternalKeyBasedCredentialKeyEncryptor");
  return creation::CreateObject<CredentialKeyEncryptorByExternalKey>(
      op, encryptor, [&](CredentialKeyEncryptorByExternalKey& object) noexcept {
        return object.Init(systemUtils, externalKey, drbgParams);
      });
}

ulo::ResultCode CreateTokenBasedCredentialKeyEncryptor(const SystemUtilsPtr& systemUtils, const TokenPtr& token,
                                                       const ByteVector& tokenKeyId, DrbgContextStruct& drbgParams,
                                                       CredentialKeyEncryptorPtr& encryptor) noexcept {
  ulo::trace::Operation op("fde::auth::core::CreateTokenBasedCredentialKeyEncryptor");
  return creation::CreateObject<CredentialKeyEncryptorByToken>(
      op, encryptor, [&](CredentialKeyEncryptorByToken& object) noexcept {
        return object.Init(systemUtils, token, tokenKeyId, drbgParams);
      });
}

ulo::ResultCode CreateCertificateBasedCredentialKeyEncryptor(const SystemUtilsPtr& systemUtils,
                                                             const ByteVector& publicKey, DrbgContextStruct& drbgParams,
                                                             CredentialKeyEncryptorPtr& encryptor) noexcept {
  ulo::trace::Operation op("fde::auth::core::CreateCertificateBasedCredentialKeyEncryptor");
  // The output is released here, explicitly, because the copy below can fail before CreateObject
  // runs. Without this step a failed copy would leave the caller's old encryptor in the output.
  ReleaseOutput(op, encryptor);
  ByteVector copy;
  // The copy is made before the object exists so that Init2 can take ownership of it by move. A
  // failed copy returns before drbgParams are touched.
  ULO_RETURN_IF_FAILED(op, CopyBytes(publicKey, copy)) << "Failed to copy public key";
  return creation::CreateObject<CredentialKeyEncryptorByCertificate>(
      op, encryptor, [&](CredentialKeyEncryptorByCertificate& object) noexcept {
        // copy lives in this function's frame; Init2 moves it into publicKey_ only on success.
        return object.Init2(systemUtils, std::move(copy), drbgParams);
      });
}

}  // namespace fde::auth::core
