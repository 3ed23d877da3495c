#pragma once
// How the facade reads a certificate's public key identifier, alone or with the public
// key in the crypto module's format.

#include "auth/core/common/byte_strings.h"
#include "auth/core/credentials/certificate_encryptor.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class CertificateAssistant {
 public:
  static ulo::ResultCode ExtractPublicKeyId(const credentials::Certificate& certificate,
                                            ByteVector& publicKeyId) noexcept;
  static ulo::ResultCode ExtractPublicKeyDataAndId(const credentials::Certificate& certificate,
                                                   ByteVector& publicKeyData, ByteVector& publicKeyId) noexcept;
};

}  // namespace fde::auth::core
