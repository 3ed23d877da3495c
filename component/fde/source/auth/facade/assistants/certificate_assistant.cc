/*
 * Facade wrappers over the core certificate and key-signing assistants. Each method copies the
 * facade byte containers into fresh core containers with CopyBytes, calls the core routine and
 * copies its result back into the caller's argument. The first failing step returns its code with
 * a traced message. The two creators turn the static Create into a shared pointer through
 * creation::CreateShared, and the signer's creator also runs Init.
 */
#include "auth/facade/assistants/certificate_assistant.h"

#include "auth/core/credentials/certificate_assistant.h"
#include "auth/core/keys/key_signing_assistant.h"
#include "auth/facade/common/creator.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

ulo::ResultCode CertificateAssistant::Create(std::unique_ptr<CertificateAssistant>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CertificateAssistant::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode CertificateAssistant::ConvertCertificateToCredentialId(const ByteVector& certificate,
                                                                       ByteVector& credentialId) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CertificateAssistant::ConvertCertificateToCredentialId");
  core::credentials::Certificate typed;
  // The input is always labelled DER, whatever its bytes are.
  typed.format = core::credentials::kCertificateFormatDer;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(certificate, typed.data)) << "Failed to convert credential ID!";
  ByteVector id;
  ULO_RETURN_IF_FAILED(fn, core::CertificateAssistant::ExtractPublicKeyId(typed, id))
      << "Failed to extract credential ID!";
  // credentialId is assigned only after both steps succeed, so on failure the caller's vector is
  // left as it was.
  credentialId = std::move(id);
  return ulo::result::kNoError;
}

ulo::ResultCode EncryptedKeySigner::Create(std::unique_ptr<EncryptedKeySigner>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::EncryptedKeySigner::Create");
  return creation::Allocate(fn, out);
}

// Both inputs are copied into core containers before signing, and signature is written only by the
// last copy.
ulo::ResultCode EncryptedKeySigner::SignEncryptedKey(const SecureByteVector& cryptoMaterial,
                                                     const ByteVector& encryptedKeyMaterial,
                                                     ByteVector& signature) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::EncryptedKeySigner::SignEncryptedKey");
  SecureByteVector key;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(cryptoMaterial, key)) << "Failed to convert crypto material";
  ByteVector data;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(encryptedKeyMaterial, data)) << "Failed to convert encrypted key material";
  ByteVector computed;
  ULO_RETURN_IF_FAILED(fn, core::KeySigningAssistant::SignKey(key, data, computed))
      << "Failed to sign encrypted key material";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(computed, signature))
      << "Failed to convert encrypted key material signature";
  return ulo::result::kNoError;
}

// Returns the code from VerifySignedKey when the signature does not match. Nothing is written back
// in any case.
ulo::ResultCode EncryptedKeySigner::ValidateEncryptedKey(const SecureByteVector& cryptoMaterial,
                                                         const ByteVector& encryptedKeyMaterial,
                                                         const ByteVector& signature) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::EncryptedKeySigner::ValidateEncryptedKey");
  SecureByteVector key;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(cryptoMaterial, key)) << "Failed to convert crypto material";
  ByteVector data;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(encryptedKeyMaterial, data)) << "Failed to convert encrypted key material";
  ByteVector given;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(signature, given)) << "Failed to convert encrypted key material signature";
  ULO_RETURN_IF_FAILED(fn, core::KeySigningAssistant::VerifySignedKey(key, data, given))
      << "Failed to verify encrypted key material";
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultCertificateAssistantCreator::Create(std::shared_ptr<ICertificateAssistant>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultCertificateAssistantCreator::Create");
  // Creates the object through the static Create, then wraps it as the interface.
  return creation::CreateShared<CertificateAssistant>(
      fn, out, "Failed to create object!",
      [](std::unique_ptr<CertificateAssistant>& object) noexcept { return CertificateAssistant::Create(object); });
}

ulo::ResultCode DefaultEncryptedKeySignerCreator::Create(std::shared_ptr<IEncryptedKeySigner>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultEncryptedKeySignerCreator::Create");
  return creation::CreateShared<EncryptedKeySigner>(fn, out, "Failed to create object!",
                                                    [](std::unique_ptr<EncryptedKeySigner>& object) noexcept {
                                                      // A failed Create returns its code before Init is
                                                      // reached.
                                                      if (const ulo::ResultCode rc = EncryptedKeySigner::Create(object);
                                                          ulo::Failed(rc))
                                                        return rc;
                                                      return object->Init();
                                                    });
}

}  // namespace fde::auth::facade
