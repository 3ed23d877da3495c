// The two factories and the free Encrypt and Decrypt, which make one object, use it once
// and release it.
#include "auth/core/credentials/credential_key_encryptor.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {

// Runs one creation call under a trace operation carrying the factory's name, adding `failure` as
// the message when make() fails, and returns kNoError on success.
template <class Make>
ulo::ResultCode Forward(const char* name, const char* failure, Make&& make) noexcept {
  ulo::trace::Operation op(name);
  ULO_RETURN_IF_FAILED(op, make()) << failure;
  return op.Return(ulo::result::kNoError);
}

// These messages are shared: the encryptor one is used both by the factories and by EncryptOnce,
// so a trace shows the same text at both levels.
constexpr const char* kEncryptorFailure = "Failed to create credential key encryptor";
constexpr const char* kDecryptorFailure = "Failed to create credential key decryptor";

// Makes one encryptor through `make` and wraps one key with it. The encryptor lives in a local
// shared pointer, which goes out of scope when this function returns, on success or failure.
template <class Make>
ulo::ResultCode EncryptOnce(const char* name, Make&& make, const UserKey& credentialKey,
                            EncryptedKey& encryptedKey) noexcept {
  ulo::trace::Operation op(name);
  CredentialKeyEncryptorPtr encryptor;
  // A failed creation returns here, before EncryptKey, so the empty pointer is never dereferenced.
  ULO_RETURN_IF_FAILED(op, make(encryptor)) << kEncryptorFailure;
  ULO_RETURN_IF_FAILED(op, encryptor->EncryptKey(credentialKey, encryptedKey)) << "Failed to encrypt key";
  return op.Return(ulo::result::kNoError);
}

// Mirror of EncryptOnce for unwrapping. It calls DecryptKey, which compares the blob's key id with
// encryptedKeyId, rather than DecryptKeyMaterial, so a wrong secret that unwraps without error
// still fails here.
template <class Make>
ulo::ResultCode DecryptOnce(const char* name, Make&& make, const EncryptedKey& encryptedKey,
                            UserKey& credentialKey) noexcept {
  ulo::trace::Operation op(name);
  CredentialKeyDecryptorPtr decryptor;
  // A failed creation leaves decryptor empty and returns here, before the DecryptKey call below.
  ULO_RETURN_IF_FAILED(op, make(decryptor)) << kDecryptorFailure;
  ULO_RETURN_IF_FAILED(op, decryptor->DecryptKey(encryptedKey, credentialKey)) << "Failed to decrypt key";
  return op.Return(ulo::result::kNoError);
}

}  // namespace

// Each factory overload only forwards to the matching Create... function. The argument types pick
// the credential kind; for example, a SecureText16 argument selects the password encryptor.
ulo::ResultCode CredentialKeyEncryptorFactory::Create(const SystemUtilsPtr& systemUtils, const SecureText16& password,
                                                      DrbgContextStruct& drbgParams,
                                                      CredentialKeyEncryptorPtr& encryptor) noexcept {
  return Forward("fde::auth::core::CredentialKeyEncryptorFactory::Create", kEncryptorFailure, [&]() noexcept {
    return CreatePasswordBasedCredentialKeyEncryptor(systemUtils, password, drbgParams, encryptor);
  });
}

ulo::ResultCode CredentialKeyEncryptorFactory::Create(const SystemUtilsPtr& systemUtils, const ExternalKey& externalKey,
                                                      DrbgContextStruct& drbgParams,
                                                      CredentialKeyEncryptorPtr& encryptor) noexcept {
  return Forward("fde::auth::core::CredentialKeyEncryptorFactory::Create", kEncryptorFailure, [&]() noexcept {
    return CreateExternalKeyBasedCredentialKeyEncryptor(systemUtils, externalKey, drbgParams, encryptor);
  });
}

ulo::ResultCode CredentialKeyEncryptorFactory::Create(const SystemUtilsPtr& systemUtils, const TokenPtr& token,
                                                      const ByteVector& tokenKeyId, DrbgContextStruct& drbgParams,
                                                      CredentialKeyEncryptorPtr& encryptor) noexcept {
  return Forward("fde::auth::core::CredentialKeyEncryptorFactory::Create", kEncryptorFailure, [&]() noexcept {
    return CreateTokenBasedCredentialKeyEncryptor(systemUtils, token, tokenKeyId, drbgParams, encryptor);
  });
}

// With no TokenPtr in the arguments, a ByteVector selects this overload and is taken as a public
// key, not as a token key id.
ulo::ResultCode CredentialKeyEncryptorFactory::Create(const SystemUtilsPtr& systemUtils, const ByteVector& publicKey,
                                                      DrbgContextStruct& drbgParams,
                                                      CredentialKeyEncryptorPtr& encryptor) noexcept {
  return Forward("fde::auth::core::CredentialKeyEncryptorFactory::Create", kEncryptorFailure, [&]() noexcept {
    return CreateCertificateBasedCredentialKeyEncryptor(systemUtils, publicKey, drbgParams, encryptor);
  });
}

// The decryptor overloads take neither system utils nor DRBG parameters, because the creation
// functions they call take only the secret.
ulo::ResultCode CredentialKeyDecryptorFactory::Create(const SecureText16& password,
                                                      CredentialKeyDecryptorPtr& decryptor) noexcept {
  return Forward("fde::auth::core::CredentialKeyDecryptorFactory::Create", kDecryptorFailure,
                 [&]() noexcept { return CreatePasswordBasedCredentialKeyDecryptor(password, decryptor); });
}

ulo::ResultCode CredentialKeyDecryptorFactory::Create(const ExternalKey& externalKey,
                                                      CredentialKeyDecryptorPtr& decryptor) noexcept {
  return Forward("fde::auth::core::CredentialKeyDecryptorFactory::Create", kDecryptorFailure,
                 [&]() noexcept { return CreateExternalKeyBasedCredentialKeyDecryptor(externalKey, decryptor); });
}

ulo::ResultCode CredentialKeyDecryptorFactory::Create(const TokenPtr& token, const ByteVector& tokenKeyId,
                                                      CredentialKeyDecryptorPtr& decryptor) noexcept {
  return Forward("fde::auth::core::CredentialKeyDecryptorFactory::Create", kDecryptorFailure,
                 [&]() noexcept { return CreateTokenBasedCredentialKeyDecryptor(token, tokenKeyId, decryptor); });
}

// drbgParams are consumed here: after a successful creation they are empty. Passing the same
// struct to a second Encrypt therefore gives that call empty parameters.
ulo::ResultCode CredentialKeyEncryptor::Encrypt(const SystemUtilsPtr& systemUtils, const SecureText16& password,
                                                DrbgContextStruct& drbgParams, const UserKey& credentialKey,
                                                EncryptedKey& encryptedKey) noexcept {
  // All overloads share one trace name, so this level does not show which credential kind failed;
  // the inner creation function's trace name does.
  return EncryptOnce(
      "fde::auth::core::CredentialKeyEncryptor::Encrypt",
      [&](CredentialKeyEncryptorPtr& encryptor) noexcept {
        return CredentialKeyEncryptorFactory::Create(systemUtils, password, drbgParams, encryptor);
      },
      credentialKey, encryptedKey);
}

ulo::ResultCode CredentialKeyEncryptor::Encrypt(const SystemUtilsPtr& systemUtils, const ExternalKey& externalKey,
                                                DrbgContextStruct& drbgParams, const UserKey& credentialKey,
                                                EncryptedKey& encryptedKey) noexcept {
  return EncryptOnce(
      "fde::auth::core::CredentialKeyEncryptor::Encrypt",
      [&](CredentialKeyEncryptorPtr& encryptor) noexcept {
        return CredentialKeyEncryptorFactory::Create(systemUtils, externalKey, drbgParams, encryptor);
      },
      credentialKey, encryptedKey);
}

ulo::ResultCode CredentialKeyEncryptor::Encrypt(const SystemUtilsPtr& systemUtils, const TokenPtr& token,
                                                const ByteVector& tokenKeyId, DrbgContextStruct& drbgParams,
                                                const UserKey& credentialKey, EncryptedKey& encryptedKey) noexcept {
  return EncryptOnce(
      "fde::auth::core::CredentialKeyEncryptor::Encrypt",
      [&](CredentialKeyEncryptorPtr& encryptor) noexcept {
        return CredentialKeyEncryptorFactory::Create(systemUtils, token, tokenKeyId, drbgParams, encryptor);
      },
      credentialKey, encryptedKey);
}

// A ByteVector here is a public key. A key wrapped this way has no matching overload in
// CredentialKeyDecryptor.
ulo::ResultCode CredentialKeyEncryptor::Encrypt(const SystemUtilsPtr& systemUtils, const ByteVector& publicKey,
                                                DrbgContextStruct& drbgParams, const UserKey& credentialKey,
                                                EncryptedKey& encryptedKey) noexcept {
  return EncryptOnce(
      "fde::auth::core::CredentialKeyEncryptor::Encrypt",
      [&](CredentialKeyEncryptorPtr& encryptor) noexcept {
        return CredentialKeyEncryptorFactory::Create(systemUtils, publicKey, drbgParams, encryptor);
      },
      credentialKey, encryptedKey);
}

// Each Decrypt builds a decryptor for a single DecryptKey call. To unwrap several keys with one
// secret, a decryptor from CredentialKeyDecryptorFactory can be kept and reused instead.
ulo::ResultCode CredentialKeyDecryptor::Decrypt(const SecureText16& password, const EncryptedKey& encryptedKey,
                                                UserKey& credentialKey) noexcept {
  return DecryptOnce(
      "fde::auth::core::CredentialKeyDecryptor::Decrypt",
      [&](CredentialKeyDecryptorPtr& decryptor) noexcept {
        return CredentialKeyDecryptorFactory::Create(password, decryptor);
      },
      encryptedKey, credentialKey);
}

ulo::ResultCode CredentialKeyDecryptor::Decrypt(const ExternalKey& externalKey, const EncryptedKey& encryptedKey,
                                                UserKey& credentialKey) noexcept {
  return DecryptOnce(
      "fde::auth::core::CredentialKeyDecryptor::Decrypt",
      [&](CredentialKeyDecryptorPtr& decryptor) noexcept {
        return CredentialKeyDecryptorFactory::Create(externalKey, decryptor);
      },
      encryptedKey, credentialKey);
}

// This layer never clears credentialKey: on failure it holds whatever creation or DecryptKey left
// in it.
ulo::ResultCode CredentialKeyDecryptor::Decrypt(const TokenPtr& token, const ByteVector& tokenKeyId,
                                                const EncryptedKey& encryptedKey, UserKey& credentialKey) noexcept {
  return DecryptOnce(
      "fde::auth::core::CredentialKeyDecryptor::Decrypt",
      [&](CredentialKeyDecryptorPtr& decryptor) noexcept {
        return CredentialKeyDecryptorFactory::Create(token, tokenKeyId, decryptor);
      },
      encryptedKey, credentialKey);
}

}  // namespace fde::auth::core
