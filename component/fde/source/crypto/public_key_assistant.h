#pragma once
// The authentication core's entry to the RSA key-id encoder.

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"

namespace fde::auth::core {

class PublicKeyAssistant {
 public:
  // out = DER SEQUENCE { INTEGER modulus, INTEGER exponent } of the big-endian inputs.
  static ulo::ResultCode ConvertPublicKeyToAsn1Fomrat(const fde::crypto::ByteVector& publicExponent,
                                                      const fde::crypto::ByteVector& modulus,
                                                      fde::crypto::ByteVector& out) noexcept;
  // The same for a token's key, exported into secure storage.
  static ulo::ResultCode ConvertPublicKeyToAsn1Fomrat(const fde::crypto::SecureByteVector& publicExponent,
                                                      const fde::crypto::SecureByteVector& modulus,
                                                      fde::crypto::SecureByteVector& out) noexcept;
};

}  // namespace fde::auth::core
