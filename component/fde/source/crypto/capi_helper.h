#pragma once
// Certificate credentials are bound to the RSA public key of an X.509 certificate.
// These helpers take certificate data as it arrives (PEM text or DER) and produce
// what the authentication data keeps of the key: its key id (the DER RSAPublicKey)
// and the key rebuilt in the crypto module's own format. Parsing goes through the
// seam's CryptoAPI calls; every length read from a blob is checked against the blob.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"
#include "platform/crypt32.h"

namespace fde::auth::core {

// CryptoAPI ASN.1 errors, E_INVALIDARG and ERROR_INVALID_DATA are a refused argument
// (0x80000046); everything else is mapped as a Win32 error.
ulo::ResultCode ResultFromCapiError(std::uint32_t error) noexcept;

class CapiHelper {
 public:
  // PEM text (no terminating zero needed) -> DER bytes.
  static ulo::ResultCode ConvertPem2Der(const fde::crypto::ByteVector& pem, fde::crypto::ByteVector& der) noexcept;
  // DER certificate -> key id and the module's public key data.
  static ulo::ResultCode ExtractPublicKeyAndId(const fde::crypto::ByteVector& certificate,
                                               fde::crypto::ByteVector& keyId,
                                               fde::crypto::ByteVector& publicKeyData) noexcept;
  // CryptoAPI RSA public-key blob -> big-endian exponent (no leading zeros) and modulus.
  static ulo::ResultCode ExtractPublicExponentAndModulus(const fde::crypto::ByteVector& blob,
                                                         fde::crypto::ByteVector& publicExponent,
                                                         fde::crypto::ByteVector& modulus) noexcept;
};

class InternalCapiHelper {
 public:
  // The certificate's key info -> CryptoAPI RSA public-key blob.
  static ulo::ResultCode DecodePublicKey(const platform::CERT_PUBLIC_KEY_INFO& keyInfo,
                                         fde::crypto::ByteVector& blob) noexcept;
  // CryptoAPI RSA public-key blob [begin, end) -> the module's key blob.
  static ulo::ResultCode ConvertMsKeyToQvInternal(const std::uint8_t* begin, const std::uint8_t* end,
                                                  fde::crypto::SecureByteVector& publicKeyData) noexcept;
};

}  // namespace fde::auth::core
