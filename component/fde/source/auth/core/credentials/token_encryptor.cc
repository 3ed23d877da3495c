/*
 * Implements the encryptor interface on a token's key hive, plus the TokenHandler entry points
 * that use it. TokenEncryptor holds borrowed pointers to the hive and the key id. Each wrap or
 * unwrap goes through Encrypt or Decrypt, which check IsValid and then make one hive call with
 * kKeyHiveCipherParameter. TokenHandler and DecryptBlob build a TokenEncryptor on the stack for
 * each call and pass it to Handler, so the hive and key id need to outlive only that call.
 */
#include "auth/core/credentials/token_encryptor.h"

#include "auth/core/common/sensitive_records.h"
#include "auth/core/credentials/handler.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::credentials {
namespace {

// Passed to each Operation in this file, so these traces use the print level.
constexpr ulo::TraceLevel kFrequent = ulo::trace_level::kPrint;

// Shared body of both TokenHandler material decrypts. A null decryptedKeyId asks for the material
// only.
ulo::ResultCode DecryptBlob(const char* name, const ByteVector& blob, fde::token::IKeyHive* keyHive,
                            const ByteVector& keyId, SecureByteVector& material, ByteVector* decryptedKeyId) noexcept {
  ulo::trace::Operation op(name, {}, kFrequent);
  // The encryptor points at the caller's keyId, which outlives this call.
  TokenEncryptor encryptor(keyHive, &keyId);
  ULO_RETURN_IF_FAILED(op, Handler::DecryptMaterial(blob, encryptor, material, decryptedKeyId))
      << "Failed crack verification data.";
  return op.Return(ulo::result::kNoError);
}

}  // namespace

// Returns the same wrapping type for every instance, whatever hive or key id it holds.
std::uint32_t TokenEncryptor::GetWrappingType() const noexcept { return key_wrapping_type::kPublicKey; }

// A null hive, a null key id pointer or an empty key id all count as invalid, so Encrypt and
// Decrypt fail before any hive call.
bool TokenEncryptor::IsValid() const noexcept { return keyHive_ != nullptr && keyId_ != nullptr && !keyId_->empty(); }

ulo::ResultCode TokenEncryptor::Encrypt(const SecureByteVector& plaintext, ByteVector& ciphertext) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::TokenEncryptor::Encrypt", {}, kFrequent);
  ULO_FAIL_IF(op, !IsValid(), ulo::result::kInvalidArgument) << "Key Id is invalid!";
  std::uint32_t parameter = fde::token::kKeyHiveCipherParameter;
  SecureByteVector encrypted;
  // The hive writes into a secure buffer first. ciphertext is replaced only after the copy into a
  // plain vector succeeds.
  ULO_RETURN_IF_FAILED(op, keyHive_->Encrypt(*keyId_, parameter, plaintext, encrypted)) << "Failed to encrypt data!";
  ByteVector copy;
  ULO_RETURN_IF_FAILED(op, CopyBytes(encrypted, copy)) << "Failed to copy data";
  ciphertext = std::move(copy);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode TokenEncryptor::Decrypt(const ByteVector& ciphertext, SecureByteVector& plaintext) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::TokenEncryptor::Decrypt", {}, kFrequent);
  ULO_FAIL_IF(op, !IsValid(), ulo::result::kInvalidArgument) << "Key Id is invalid!";
  SecureByteVector input;
  // Copies the ciphertext into a secure vector, the type the hive's Decrypt takes as input.
  ULO_RETURN_IF_FAILED(op, CopyBytes(ciphertext, input)) << "Failed to convert encrypted key!";
  std::uint32_t parameter = fde::token::kKeyHiveCipherParameter;
  SecureByteVector decrypted;
  ULO_RETURN_IF_FAILED(op, keyHive_->Decrypt(*keyId_, parameter, input, decrypted)) << "Failed to decrypt data!";
  // plaintext is replaced only when the hive call succeeds.
  plaintext = std::move(decrypted);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode TokenEncryptor::EncryptCredentialServiceKey(const SecureByteVector& sscdKey,
                                                            ByteVector& wrapped) noexcept {
  // Encrypts a copy of the Sscd key through Encrypt. A failed copy returns before the hive is
  // reached.
  const ulo::trace::Function fn("fde::auth::core::credentials::TokenEncryptor::EncryptCredentialServiceKey");
  SecureByteVector copy;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(sscdKey, copy)) << "Failed to copy data";
  return Encrypt(copy, wrapped);
}

ulo::ResultCode TokenEncryptor::DecryptCredentialServiceKey(const ByteVector& wrapped,
                                                            SecureByteVector& sscdKey) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::TokenEncryptor::DecryptCredentialServiceKey");
  SecureByteVector decrypted;
  // On failure sscdKey keeps its old contents, because only a successful decrypt is moved in.
  ULO_RETURN_IF_FAILED(fn, Decrypt(wrapped, decrypted)) << "Failed to decrypt";
  sscdKey = std::move(decrypted);
  return ulo::result::kNoError;
}

// The user key uses the same hive key and parameter as the Sscd key. Only the caller's entry point
// differs.
ulo::ResultCode TokenEncryptor::EncryptUserKey(const SecureByteVector& userKey, ByteVector& wrapped) noexcept {
  return Encrypt(userKey, wrapped);
}

ulo::ResultCode TokenEncryptor::DecryptUserKey(const ByteVector& wrapped, SecureByteVector& userKey) noexcept {
  return Decrypt(wrapped, userKey);
}

// Wraps a credential key with the token, with no salt or other custom data.
ulo::ResultCode TokenHandler::EncryptKey(const UserKey& credentialKey, fde::token::IKeyHive* keyHive,
                                         const ByteVector& keyId, RandomGenerator& randomGenerator,
                                         facade::ISystemUtils* systemUtils, EncryptedKey& encryptedKey) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::TokenHandler::EncryptKey", {}, kFrequent);
  TokenEncryptor encryptor(keyHive, &keyId);
  // Custom data is an empty vector, so token blobs carry none, and the hive and key id alone
  // unwrap them.
  ULO_RETURN_IF_FAILED(
      op, Handler::EncryptKey(credentialKey, ByteVector(), randomGenerator, encryptor, systemUtils, encryptedKey))
      << "Failed compose verification data.";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode TokenHandler::DecryptKey(const EncryptedKey& encryptedKey, fde::token::IKeyHive* keyHive,
                                         const ByteVector& keyId, UserKey& key) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::TokenHandler::DecryptKey", {}, kFrequent);
  TokenEncryptor encryptor(keyHive, &keyId);
  // Handler does the unwrap. The encryptor only reaches the hive on its behalf.
  ULO_RETURN_IF_FAILED(op, Handler::DecryptKey(encryptedKey, encryptor, key)) << "Failed crack verification data.";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode TokenHandler::DecryptMaterial(const ByteVector& blob, fde::token::IKeyHive* keyHive,
                                              const ByteVector& keyId, SecureByteVector& material) noexcept {
  // Asks for the material only, with a null key id pointer.
  return DecryptBlob("fde::auth::core::credentials::TokenHandler::DecryptMaterial", blob, keyHive, keyId, material,
                     nullptr);
}

ulo::ResultCode TokenHandler::DecryptMaterialAndId(const ByteVector& blob, fde::token::IKeyHive* keyHive,
                                                   const ByteVector& keyId, SecureByteVector& material,
                                                   ByteVector& decryptedKeyId) noexcept {
  // The decrypted key id is returned unchecked, for the caller to compare.
  return DecryptBlob("fde::auth::core::credentials::TokenHandler::DecryptMaterialAndId", blob, keyHive, keyId, material,
                     &decryptedKeyId);
}

}  // namespace fde::auth::core::credentials
