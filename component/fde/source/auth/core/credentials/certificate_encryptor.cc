/*
 * Wraps keys with a certificate's public key. CertificateHandler::ExtractPublicKey turns a PEM or
 * DER certificate into a key identifier and a key in the module's format.
 * CertificateHandler::EncryptKey builds a CertificateEncryptor over that key and the caller's
 * random generator and passes it to Handler::EncryptKey. Both wrap directions end in Encrypt,
 * which first asks the crypto module how large a seed it needs, then draws that seed and encrypts.
 * Both unwrap directions fail with kNotSupported.
 */
#include "auth/core/credentials/certificate_encryptor.h"

#include "auth/core/common/sensitive_records.h"
#include "auth/core/credentials/handler.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/asymmetric_context.h"
#include "crypto/capi_helper.h"
#include "crypto_module/export_table.h"

namespace fde::auth::core::credentials {
namespace {

// Trace level given to the per-key operations in this file (Encrypt, EncryptKey,
// ExtractPublicKey).
constexpr ulo::TraceLevel kFrequent = ulo::trace_level::kPrint;
// Used only in the trace text of a failed Create; Create itself receives just the key format.
constexpr std::uint32_t kAsymmetricAlgorithm = 1;
// The module's public-key blob, as made from a certificate.
constexpr std::uint32_t kPublicKeyFormat = 4;
// PKCS #1 v1.5: the seed is the padding string.
constexpr std::uint32_t kEncryptionScheme = 0;

}  // namespace

std::uint32_t CertificateEncryptor::GetWrappingType() const noexcept { return key_wrapping_type::kPublicKey; }

// Encrypt checks the same conditions one at a time so that its trace can say which one failed.
bool CertificateEncryptor::IsValid() const noexcept {
  return publicKey_ != nullptr && !publicKey_->empty() && randomGenerator_ != nullptr && randomGenerator_->IsValid();
}

ulo::ResultCode CertificateEncryptor::Encrypt(const SecureByteVector& keyData, ByteVector& encryptedData) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::CertificateEncryptor::Encrypt", {}, kFrequent);
  // These preconditions fail with kInvalidArgument before any module context exists, so nothing
  // has to be destroyed on these paths.
  ULO_FAIL_IF(op, publicKey_ == nullptr || publicKey_->empty(), ulo::result::kInvalidArgument)
      << "Public key is invalid!";
  ULO_FAIL_IF(op, randomGenerator_ == nullptr || !randomGenerator_->IsValid(), ulo::result::kInvalidArgument)
      << "DRBG object is not valid!!";
  ULO_FAIL_IF(op, keyData.empty(), ulo::result::kInvalidArgument) << "Key data is empty!";

  fde::crypto::AsymmeticContext cipher;  // destroyed on every path
  ULO_RETURN_IF_FAILED(op, cipher.Create(kPublicKeyFormat, *publicKey_))
      << "Failed to invoke cipher.Create( " << ulo::trace::Code(kAsymmetricAlgorithm) << ", "
      << ulo::trace::Code(kPublicKeyFormat) << ", publicKeyInQvFormat).";
  // The module is handed a local copy made by CopyBytes, so keyData itself is only read.
  SecureByteVector data;
  ULO_RETURN_IF_FAILED(op, CopyBytes(keyData, data)) << "Failed to copy key data";

  std::uint32_t requiredSeedSize = 0;
  SecureByteVector seed;
  ByteVector encrypted;
  // This first call passes an empty seed range to learn the seed size. kBufferTooSmall with
  // requiredSeedSize filled in is the expected answer. For example, if the module reports 200,
  // GenerateSeed draws 200 random bytes and the second call encrypts with them.
  const ulo::ResultCode first =
      cipher.EncryptEx(kEncryptionScheme, data, fde::crypto::ByteRange(), &requiredSeedSize, encrypted);
  if (first == ulo::result::kBufferTooSmall) {
    op.Note() << "Required random seed size: " << requiredSeedSize;
    ULO_RETURN_IF_FAILED(op, randomGenerator_->GenerateSeed(requiredSeedSize, seed))
        << "Failed generate " << requiredSeedSize << " random bytes for seed!";
    ULO_RETURN_IF_FAILED(op, cipher.EncryptEx(kEncryptionScheme, data, seed, &requiredSeedSize, encrypted))
        << "Failed to invoke AsymmeticContext::Encrypt()!";
  } else if (ulo::Failed(first)) {
    return op.Fail(first) << "Failed to invoke AsymmeticContext::Encrypt() [to calculate required seed size]! "
                          << "Data Size:" << data.size();
  } else {
    // Success without a seed is accepted and only noted in the trace; encrypted then holds the
    // output of that first call.
    op.Note() << " **** Encrypted with empty seed!";
  }
  // A failed Destroy does not fail the encryption; it is only recorded as a note.
  if (const ulo::ResultCode destroyed = cipher.Destroy(); ulo::Failed(destroyed))
    op.ResultNote(destroyed) << "AsymmeticContext::Destroy";
  // encryptedData is replaced only here, after every step succeeded; on any failure the caller's
  // vector is left unchanged.
  encryptedData = std::move(encrypted);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode CertificateEncryptor::EncryptCredentialServiceKey(const SecureByteVector& sscdKey,
                                                                  ByteVector& wrapped) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::CertificateEncryptor::EncryptCredentialServiceKey");
  // The Sscd key is copied here and then again inside Encrypt; apart from the extra trace, the
  // result matches EncryptUserKey.
  SecureByteVector copy;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(sscdKey, copy)) << "Failed to copy data";
  return Encrypt(copy, wrapped);
}

ulo::ResultCode CertificateEncryptor::DecryptCredentialServiceKey(const ByteVector&, SecureByteVector&) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::CertificateEncryptor::DecryptCredentialServiceKey");
  return fn.Fail(ulo::result::kNotSupported) << "Failed to decrypt data";
}

ulo::ResultCode CertificateEncryptor::EncryptUserKey(const SecureByteVector& userKey, ByteVector& wrapped) noexcept {
  return Encrypt(userKey, wrapped);
}

// Returns kNotSupported directly without a trace, unlike DecryptCredentialServiceKey.
ulo::ResultCode CertificateEncryptor::DecryptUserKey(const ByteVector&, SecureByteVector&) noexcept {
  return ulo::result::kNotSupported;
}

ulo::ResultCode CertificateHandler::EncryptKey(const UserKey& credentialKey, const ByteVector& publicKey,
                                               RandomGenerator& randomGenerator, facade::ISystemUtils* systemUtils,
                                               EncryptedKey& encryptedKey) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::CertificateHandler::EncryptKey", {}, kFrequent);
  // The encryptor below borrows publicKey and randomGenerator by address, so they must outlive the
  // Handler::EncryptKey call; as parameters of this function they do.
  ULO_FAIL_IF(op, !credentialKey.IsValid(), ulo::result::kInvalidArgument) << "User Key is invalid!";
  ULO_FAIL_IF(op, !randomGenerator.IsValid(), ulo::result::kInvalidArgument) << "Drbg is not valid!";
  CertificateEncryptor encryptor(&randomGenerator, &publicKey);
  // The generator was already checked, so an empty publicKey is what fails here, reported as
  // kUnspecifiedError.
  ULO_FAIL_IF(op, !encryptor.IsValid(), ulo::result::kUnspecifiedError) << "Failed to initialize asymmetric encryptor!";
  // Handler::EncryptKey receives an empty ByteVector as its second argument and does its wrapping
  // through this encryptor.
  ULO_RETURN_IF_FAILED(
      op, Handler::EncryptKey(credentialKey, ByteVector(), randomGenerator, encryptor, systemUtils, encryptedKey))
      << "Failed to prepare verification data!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode CertificateHandler::ExtractPublicKey(const Certificate& certificate, ByteVector& publicKeyId,
                                                     ByteVector& publicKeyData) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::CertificateHandler::ExtractPublicKey", {}, kFrequent);
  // Only format 1 (PEM) and format 2 (DER) pass; anything else fails before any parsing.
  ULO_FAIL_IF(op, certificate.format != kCertificateFormatPem && certificate.format != kCertificateFormatDer,
              ulo::result::kInvalidArgument)
      << "Certificate format is invalid:" << ulo::trace::Code(certificate.format);
  ByteVector der;
  // PEM is converted and DER is copied, so ExtractPublicKeyAndId always receives DER bytes.
  if (certificate.format == kCertificateFormatPem) {
    ULO_RETURN_IF_FAILED(op, CapiHelper::ConvertPem2Der(certificate.data, der))
        << "Failed to invoke CapiHelper::ConvertPem2Der().";
  } else {
    ULO_RETURN_IF_FAILED(op, CopyBytes(certificate.data, der)) << "Failed to copy certificate";
  }
  ByteVector keyId;
  ByteVector keyData;
  // Extracts into locals so that a failure here leaves the caller's outputs untouched.
  ULO_RETURN_IF_FAILED(op, CapiHelper::ExtractPublicKeyAndId(der, keyId, keyData))
      << "Failed to extract public key and id";
  publicKeyId = std::move(keyId);
  publicKeyData = std::move(keyData);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::credentials
