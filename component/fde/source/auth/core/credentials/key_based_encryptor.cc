/*
 * Implements encryptors whose secret comes down to one 32-byte wrapping key held in key_. Every
 * wrap and unwrap hands key_ to the matching SecurityHelper call. Subclasses differ only in how
 * they obtain that key before calling the base Init. The password variant derives the key with a
 * PBKDF over a Mac handle, while the external-key variant copies the key's material. Until an Init
 * succeeds, key_ is empty and IsValid reports false.
 */
#include "auth/core/credentials/key_based_encryptor.h"

#include "auth/core/common/security_helper.h"
#include "auth/core/common/sensitive_records.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/mac.h"

namespace fde::auth::core::credentials {

namespace {
// Both the held key and any key passed to Init must be exactly this many bytes.
constexpr std::size_t kWrappingKeySize = 32;
}  // namespace

// The size is checked before anything is copied, so a 16- or 33-byte key fails with
// kInvalidArgument without touching key_.
ulo::ResultCode KeyBasedEncryptor::Init(const SecureByteVector& key) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::KeyBasedEncryptor::Init");
  ULO_FAIL_IF(op, key.size() != kWrappingKeySize, ulo::result::kInvalidArgument) << "Invalid External Key!";
  ULO_RETURN_IF_FAILED(op, CopyBytes(key, key_)) << "Failed to copy key";
  return op.Return(ulo::result::kNoError);
}

// Validity is read off the key's length alone, so a default-constructed encryptor is invalid until
// Init succeeds.
bool KeyBasedEncryptor::IsValid() const noexcept { return key_.size() == kWrappingKeySize; }

ulo::ResultCode KeyBasedEncryptor::EncryptCredentialServiceKey(const SecureByteVector& sscdKey,
                                                               ByteVector& wrapped) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::KeyBasedEncryptor::EncryptCredentialServiceKey");
  ULO_RETURN_IF_FAILED(op, SecurityHelper::EncryptCredentialServiceKey(key_, sscdKey, wrapped))
      << "Failed to encrypt key!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode KeyBasedEncryptor::DecryptCredentialServiceKey(const ByteVector& wrapped,
                                                               SecureByteVector& sscdKey) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::KeyBasedEncryptor::DecryptCredentialServiceKey");
  ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptCredentialServiceKey(key_, wrapped, sscdKey))
      << "Failed to decrypt key!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode KeyBasedEncryptor::EncryptUserKey(const SecureByteVector& userKey, ByteVector& wrapped) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::KeyBasedEncryptor::EncryptUserKey");
  ULO_RETURN_IF_FAILED(op, SecurityHelper::EncryptUserKey(key_, userKey, wrapped)) << "Failed to encrypt key!";
  return op.Return(ulo::result::kNoError);
}

// The same key_ unwraps both the user key and the Sscd key, so one wrong secret makes both unwraps
// use the wrong key.
ulo::ResultCode KeyBasedEncryptor::DecryptUserKey(const ByteVector& wrapped, SecureByteVector& userKey) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::KeyBasedEncryptor::DecryptUserKey");
  ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptUserKey(key_, wrapped, userKey)) << "Failed to decrypt key!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode PasswordBasedEncryptor::Init(const SecureByteVector& passwordBytes, const ByteVector& salt) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::PasswordBasedEncryptor::Init");
  // The salt must be non-empty, while an empty password is allowed and passed on through
  // DataOrNull.
  ULO_FAIL_IF(op, salt.empty(), ulo::result::kInvalidArgument) << "Salt is empty!";
  SecureByteVector derived;
  // The output buffer is sized to kKeySize before derivation, and CmMacPbkdf is told to fill
  // exactly that many bytes.
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(derived, kKeySize)) << "Failed to allocate buffer";

  fde::crypto::Mac mac;
  SecureByteVector emptyMacKey;
  // The Mac is created with an empty key, since the password and salt are passed to the PBKDF call
  // directly.
  ULO_RETURN_IF_FAILED(op, mac.CreateWithKey(emptyMacKey)) << "";
  const ulo::ResultCode derivation =
      CmMacPbkdf(mac.handle, fde::crypto::DataOrNull(passwordBytes), fde::crypto::Length32(passwordBytes), salt.data(),
                 fde::crypto::Length32(salt), kIterations, derived.data(), static_cast<std::uint32_t>(derived.size()));
  // When derivation fails, the Mac is destroyed without checking the result, and the derivation's
  // failure code is what gets returned.
  if (ulo::Failed(derivation)) {
    (void)mac.Destroy();
    return op.Fail(derivation) << "";
  }
  // Once derivation has succeeded, a failed Destroy is only noted in the trace and does not fail
  // Init.
  if (const ulo::ResultCode destroyed = mac.Destroy(); ulo::Failed(destroyed))
    op.ResultNote(destroyed) << "Mac::Destroy";

  // The size is checked again so that only a full 32-byte derived key reaches the base Init.
  ULO_FAIL_IF(op, derived.size() != kKeySize, ulo::result::kUnexpected) << "Invalid ephemeral key!";
  ULO_RETURN_IF_FAILED(op, KeyBasedEncryptor::Init(derived)) << "";
  return op.Return(ulo::result::kNoError);
}

std::uint32_t PasswordBasedEncryptor::GetWrappingType() const noexcept { return key_wrapping_type::kPassword; }

// The material is copied into a SecureByteVector because the base Init takes one. Material of any
// length other than 32 bytes is rejected there with kInvalidArgument.
ulo::ResultCode ExternalKeyBasedEncryptor::Init(const ExternalKey& externalKey) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::ExternalKeyBasedEncryptor::Init");
  SecureByteVector material;
  ULO_RETURN_IF_FAILED(op, CopyBytes(externalKey.material, material)) << "Failed to copy crypto material";
  ULO_RETURN_IF_FAILED(op, KeyBasedEncryptor::Init(material)) << "";
  return op.Return(ulo::result::kNoError);
}

std::uint32_t ExternalKeyBasedEncryptor::GetWrappingType() const noexcept { return key_wrapping_type::kExternalKey; }

}  // namespace fde::auth::core::credentials
