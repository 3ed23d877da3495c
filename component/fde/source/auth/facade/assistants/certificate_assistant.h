#pragma once
// Certificates into credential ids, and signatures of encrypted key material.

#include <memory>

#include "auth/facade/interfaces/assistants.h"

namespace fde::auth::facade {

// Reads every certificate as DER; PEM text is refused by the certificate parser.
class CertificateAssistant final : public ICertificateAssistant {
 public:
  static ulo::ResultCode Create(std::unique_ptr<CertificateAssistant>& out) noexcept;
  ulo::ResultCode ConvertCertificateToCredentialId(const ByteVector& certificate,
                                                   ByteVector& credentialId) noexcept override;
};

class EncryptedKeySigner final : public IEncryptedKeySigner {
 public:
  static ulo::ResultCode Create(std::unique_ptr<EncryptedKeySigner>& out) noexcept;
  ulo::ResultCode Init() noexcept { return ulo::result::kNoError; }
  ulo::ResultCode SignEncryptedKey(const SecureByteVector& cryptoMaterial, const ByteVector& encryptedKeyMaterial,
                                   ByteVector& signature) noexcept override;
  // The signatures are compared in constant time.
  ulo::ResultCode ValidateEncryptedKey(const SecureByteVector& cryptoMaterial, const ByteVector& encryptedKeyMaterial,
                                       const ByteVector& signature) noexcept override;
};

struct DefaultCertificateAssistantCreator {
  static ulo::ResultCode Create(std::shared_ptr<ICertificateAssistant>& out) noexcept;
};

struct DefaultEncryptedKeySignerCreator {
  static ulo::ResultCode Create(std::shared_ptr<IEncryptedKeySigner>& out) noexcept;
};

}  // namespace fde::auth::facade
