// The three credential key decryptors and their creation functions.
#include <string_view>

#include "auth/core/credentials/credential_key_encryptor.h"
#include "auth/core/credentials/external_key_handler.h"
#include "auth/core/credentials/handler.h"
#include "auth/core/credentials/object_creation.h"
#include "auth/core/credentials/password_handler.h"
#include "auth/core/credentials/secure_text_copy.h"
#include "auth/core/credentials/token_encryptor.h"
#include "auth/core/credentials/token_helper.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
// DecryptKeyId over one unwrap of material and id, checked against the expected id as
// DecryptKey checks encryptedKeyId. Without an expected id there is nothing to check, and
// an unchecked id would pass a wrong secret for a right one.
class CheckingKeyIdDecryptor : public ICredentialKeyDecryptor {
 public:
  // The unwrapped material lives only in a local SecureByteVector and is dropped on return. Only
  // the id comparison decides the result, and the empty-id check comes before any unwrap.
  ulo::ResultCode DecryptKeyId(const ByteVector& blob, const ByteVector& expectedKeyId) noexcept final {
    // keyIdOperation_ carries the concrete class's operation name, so this one body traces under
    // three different names.
    ulo::trace::Operation op(keyIdOperation_);
    ULO_FAIL_IF(op, expectedKeyId.empty(), ulo::result::kInvalidArgument) << "Invalid expected key id";
    SecureByteVector material;
    ByteVector decryptedId;
    ULO_RETURN_IF_FAILED(op, DecryptKeyMaterialAndId(blob, material, decryptedId)) << "Failed to decrypt key id";
    ULO_RETURN_IF_FAILED(op, credentials::Handler::CheckKeyId(decryptedId, expectedKeyId)) << "Different key id";
    return op.Return(ulo::result::kNoError);
  }

 protected:
  // Protected, so only subclasses build it, each passing a string literal. The string_view holds
  // no copy of the text, and a literal outlives the object.
  explicit CheckingKeyIdDecryptor(std::string_view keyIdOperation) noexcept : keyIdOperation_(keyIdOperation) {}

 private:
  std::string_view keyIdOperation_;
};

// The creation function below runs Init before handing the object out. Every unwrap then passes
// the stored password to PasswordHandler.
class CredentialKeyDecryptorByPassword final : public CheckingKeyIdDecryptor {
 public:
  CredentialKeyDecryptorByPassword() noexcept
      : CheckingKeyIdDecryptor("fde::auth::core::CredentialKeyDecryptorByPassword::DecryptKeyId") {}

  // An empty password is accepted: the salt keeps the derived key well defined.
  ulo::ResultCode Init(const SecureText16& password) noexcept {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByPassword::Init");
    // The password is kept in the object, so the decryptor works after the caller's text is gone.
    ULO_RETURN_IF_FAILED(op, CopySecureText(password, password_)) << "Failed to copy password";
    return op.Return(ulo::result::kNoError);
  }

  // PasswordHandler::DecryptKey does the whole unwrap and its checks with the stored password.
  ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, UserKey& credentialKey) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByPassword::DecryptKey");
    ULO_RETURN_IF_FAILED(op, credentials::PasswordHandler::DecryptKey(encryptedKey, password_, credentialKey))
        << "Failed to decrypt credential key";
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode DecryptKeyMaterial(const ByteVector& blob, SecureByteVector& material) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByPassword::DecryptKeyMaterial");
    ULO_RETURN_IF_FAILED(op, credentials::PasswordHandler::DecryptMaterial(blob, password_, material))
        << "Failed to decrypt credential key material";
    return op.Return(ulo::result::kNoError);
  }

  // No trace operation of its own; DecryptKeyId in the base class adds the trace and the id
  // comparison around this call.
  ulo::ResultCode DecryptKeyMaterialAndId(const ByteVector& blob, SecureByteVector& material,
                                          ByteVector& keyId) noexcept override {
    return credentials::PasswordHandler::DecryptMaterialAndId(blob, password_, material, keyId);
  }

 private:
  SecureText16 password_;
};

// Same shape as the password decryptor, but the stored secret is an external key handed to
// ExternalKeyHandler.
class CredentialKeyDecryptorByExternalKey final : public CheckingKeyIdDecryptor {
 public:
  CredentialKeyDecryptorByExternalKey() noexcept
      : CheckingKeyIdDecryptor("fde::auth::core::CredentialKeyDecryptorByExternalKey::DecryptKeyId") {}

  ulo::ResultCode Init(const ExternalKey& externalKey) noexcept {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByExternalKey::Init");
    // An external key that fails IsValid is rejected before anything is stored, so externalKey_ is
    // never set from it.
    ULO_FAIL_IF(op, !externalKey.IsValid(), ulo::result::kInvalidArgument) << "Invalid external key";
    // A failed copy fails Init, and so the creation of the decryptor.
    ULO_RETURN_IF_FAILED(op, externalKey_.assign_copy(externalKey)) << "Failed to copy external key";
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, UserKey& credentialKey) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByExternalKey::DecryptKey");
    ULO_RETURN_IF_FAILED(op, credentials::ExternalKeyHandler::DecryptKey(encryptedKey, externalKey_, credentialKey))
        << "Failed to decrypt credential key";
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode DecryptKeyMaterial(const ByteVector& blob, SecureByteVector& material) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByExternalKey::DecryptKeyMaterial");
    ULO_RETURN_IF_FAILED(op, credentials::ExternalKeyHandler::DecryptMaterial(blob, externalKey_, material))
        << "Failed to decrypt credential key material";
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode DecryptKeyMaterialAndId(const ByteVector& blob, SecureByteVector& material,
                                          ByteVector& keyId) noexcept override {
    // Like the password variant, this relies on DecryptKeyId for tracing and the id check.
    return credentials::ExternalKeyHandler::DecryptMaterialAndId(blob, externalKey_, material, keyId);
  }

 private:
  ExternalKey externalKey_;
};

// Keeps the token and the identifier of the key inside it. Each unwrap goes through the token's
// key hive with that identifier.
class CredentialKeyDecryptorByToken final : public CheckingKeyIdDecryptor {
 public:
  CredentialKeyDecryptorByToken() noexcept
      : CheckingKeyIdDecryptor("fde::auth::core::CredentialKeyDecryptorByToken::DecryptKeyId") {}

  ulo::ResultCode Init(const TokenPtr& token, const ByteVector& tokenKeyId) noexcept {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByToken::Init");
    // Token and key id are validated together first. The id is then copied into a local, and the
    // members are assigned last, so a failure leaves the object unchanged.
    ULO_RETURN_IF_FAILED(op, TokenHelper::ValidateTokenAndKey(token, tokenKeyId)) << "Invalid token";
    ByteVector keyId;
    ULO_RETURN_IF_FAILED(op, CopyBytes(tokenKeyId, keyId)) << "Failed to copy token key id";
    // token_ takes the same TokenPtr the caller passed, while the key id was copied above.
    token_ = token;
    tokenKeyId_ = std::move(keyId);
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, UserKey& credentialKey) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByToken::DecryptKey");
    // token_ is dereferenced here without a check; it is the pointer that Init accepted after
    // ValidateTokenAndKey.
    ULO_RETURN_IF_FAILED(
        op, credentials::TokenHandler::DecryptKey(encryptedKey, token_->GetKeyHive(), tokenKeyId_, credentialKey))
        << "Failed to decrypt credential key";
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode DecryptKeyMaterial(const ByteVector& blob, SecureByteVector& material) noexcept override {
    ulo::trace::Operation op("fde::auth::core::CredentialKeyDecryptorByToken::DecryptKeyMaterial");
    ULO_RETURN_IF_FAILED(op,
                         credentials::TokenHandler::DecryptMaterial(blob, token_->GetKeyHive(), tokenKeyId_, material))
        << "Failed to decrypt credential key material";
    return op.Return(ulo::result::kNoError);
  }

  ulo::ResultCode DecryptKeyMaterialAndId(const ByteVector& blob, SecureByteVector& material,
                                          ByteVector& keyId) noexcept override {
    // Like the other variants, tracing and the id check come from DecryptKeyId in the base class.
    return credentials::TokenHandler::DecryptMaterialAndId(blob, token_->GetKeyHive(), tokenKeyId_, material, keyId);
  }

 private:
  TokenPtr token_;
  ByteVector tokenKeyId_;
};

ulo::ResultCode CreatePasswordBasedCredentialKeyDecryptor(const SecureText16& password,
                                                          CredentialKeyDecryptorPtr& decryptor) noexcept {
  ulo::trace::Operation op("fde::auth::core::CreatePasswordBasedCredentialKeyDecryptor");
  // The lambda runs Init on the new object. It captures password by reference, which is valid only
  // for the duration of this call.
  return creation::CreateObject<CredentialKeyDecryptorByPassword>(
      op, decryptor, [&](CredentialKeyDecryptorByPassword& object) noexcept { return object.Init(password); });
}

ulo::ResultCode CreateExternalKeyBasedCredentialKeyDecryptor(const ExternalKey& externalKey,
                                                             CredentialKeyDecryptorPtr& decryptor) noexcept {
  ulo::trace::Operation op("fde::auth::core::CreateExternalKeyBasedCredentialKeyDecryptor");
  // Same pattern: the external key is captured by reference and copied by Init inside this call.
  return creation::CreateObject<CredentialKeyDecryptorByExternalKey>(
      op, decryptor, [&](CredentialKeyDecryptorByExternalKey& object) noexcept { return object.Init(externalKey); });
}

ulo::ResultCode CreateTokenBasedCredentialKeyDecryptor(const TokenPtr& token, const ByteVector& tokenKeyId,
                                                       CredentialKeyDecryptorPtr& decryptor) noexcept {
  ulo::trace::Operation op("fde::auth::core::CreateTokenBasedCredentialKeyDecryptor");
  // Both token and tokenKeyId are captured by reference and used only while CreateObject runs
  // Init.
  return creation::CreateObject<CredentialKeyDecryptorByToken>(
      op, decryptor, [&](CredentialKeyDecryptorByToken& object) noexcept { return object.Init(token, tokenKeyId); });
}

}  // namespace fde::auth::core
