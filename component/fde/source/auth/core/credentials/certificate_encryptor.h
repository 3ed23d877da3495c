#pragma once
// Certificate credentials: keys are wrapped with the RSA public key of an X.509
// certificate (PKCS #1 v1.5 through the crypto module, the padding drawn from the core's
// random generator). Unwrapping needs the private key, which the core never has.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/random_generator.h"
#include "auth/core/common/system_utils.h"
#include "auth/core/credentials/encryptor.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::credentials {

// A certificate as it arrives: PEM text (format 1) or DER bytes (format 2).
struct Certificate {
  std::uint32_t format = 0;
  ByteVector data;
};
inline constexpr std::uint32_t kCertificateFormatPem = 1;
inline constexpr std::uint32_t kCertificateFormatDer = 2;

// Borrows the random generator and the public key (the module's key format) from its
// caller for one operation.
class CertificateEncryptor final : public IEncryptor {
 public:
  CertificateEncryptor(RandomGenerator* randomGenerator, const ByteVector* publicKey) noexcept
      : randomGenerator_(randomGenerator), publicKey_(publicKey) {}

  std::uint32_t GetWrappingType() const noexcept override;
  // A public key that is not empty and a random generator holding a DRBG.
  bool IsValid() const noexcept override;
  ulo::ResultCode EncryptCredentialServiceKey(const SecureByteVector& sscdKey, ByteVector& wrapped) noexcept override;
  // Not supported: 0x80000042.
  ulo::ResultCode DecryptCredentialServiceKey(const ByteVector& wrapped, SecureByteVector& sscdKey) noexcept override;
  ulo::ResultCode EncryptUserKey(const SecureByteVector& userKey, ByteVector& wrapped) noexcept override;
  // Not supported: 0x80000042.
  ulo::ResultCode DecryptUserKey(const ByteVector& wrapped, SecureByteVector& userKey) noexcept override;

  ulo::ResultCode Encrypt(const SecureByteVector& keyData, ByteVector& encryptedData) noexcept;

 private:
  RandomGenerator* randomGenerator_;
  const ByteVector* publicKey_;
};

class CertificateHandler {
 public:
  // An encrypted key (wrapping type 2) whose user key and Sscd key are both wrapped with
  // the public key. An empty public key is 0x8000004B.
  static ulo::ResultCode EncryptKey(const UserKey& credentialKey, const ByteVector& publicKey,
                                    RandomGenerator& randomGenerator, facade::ISystemUtils* systemUtils,
                                    EncryptedKey& encryptedKey) noexcept;
  // The certificate's public key identifier (DER RSAPublicKey without sign bytes) and the
  // key in the module's format; only RSA keys (0x80000042 otherwise). Outputs replaced only
  // on success.
  static ulo::ResultCode ExtractPublicKey(const Certificate& certificate, ByteVector& publicKeyId,
                                          ByteVector& publicKeyData) noexcept;
};

}  // namespace fde::auth::core::credentials
