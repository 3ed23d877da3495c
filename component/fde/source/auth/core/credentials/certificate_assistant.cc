/*
 * Both functions are thin traced wrappers over CertificateHandler::ExtractPublicKey. One hands
 * back only the identifier. The other passes both the identifier and the module-format key
 * straight through.
 */
#include "auth/core/credentials/certificate_assistant.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

ulo::ResultCode CertificateAssistant::ExtractPublicKeyId(const credentials::Certificate& certificate,
                                                         ByteVector& publicKeyId) noexcept {
  ulo::trace::Operation op("fde::auth::core::CertificateAssistant::ExtractPublicKeyId");
  // ExtractPublicKey always needs a place for the key data, so this local takes it and is dropped
  // on return.
  ByteVector publicKeyData;  // not wanted here
  ULO_RETURN_IF_FAILED(op, credentials::CertificateHandler::ExtractPublicKey(certificate, publicKeyId, publicKeyData))
      << "Failed to extract public key id!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode CertificateAssistant::ExtractPublicKeyDataAndId(const credentials::Certificate& certificate,
                                                                ByteVector& publicKeyData,
                                                                ByteVector& publicKeyId) noexcept {
  ulo::trace::Operation op("fde::auth::core::CertificateAssistant::ExtractPublicKeyDataAndId");
  // The handler moves into publicKeyId and publicKeyData only after extraction succeeded, so on
  // failure both caller vectors keep their old contents.
  ULO_RETURN_IF_FAILED(op, credentials::CertificateHandler::ExtractPublicKey(certificate, publicKeyId, publicKeyData))
      << "Failed to extract public key from certificate!";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core
