/*
 * Two overloads, one for plain and one for secure byte vectors, both forward to the key-id encoder
 * and wrap its failure in a traced operation. Each passes the exponent first and the modulus
 * second, as the encoder expects. The encoder still writes the modulus first.
 */
#include "crypto/public_key_assistant.h"

#include "component/ulo/util/trace/operation.h"
#include "crypto/public_key_der.h"

namespace fde::auth::core {

ulo::ResultCode PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(const fde::crypto::ByteVector& publicExponent,
                                                                 const fde::crypto::ByteVector& modulus,
                                                                 fde::crypto::ByteVector& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat");
  ULO_RETURN_IF_FAILED(op, fde::token::asn1::EncodePublicKeyT(publicExponent, modulus, out))
      << "Failed to convert public key to ASN1 format!";
  return op.Return(0);
}

// This form uses the encoder instantiated for secure storage, so its temporaries and the replaced
// output get the secure vector's zeroing.
ulo::ResultCode PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(const fde::crypto::SecureByteVector& publicExponent,
                                                                 const fde::crypto::SecureByteVector& modulus,
                                                                 fde::crypto::SecureByteVector& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat");
  ULO_RETURN_IF_FAILED(op, fde::token::asn1::EncodePublicKeyT(publicExponent, modulus, out))
      << "Failed to convert public key to ASN1 format!";
  return op.Return(0);
}

}  // namespace fde::auth::core
