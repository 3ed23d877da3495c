/*
 * Encrypts a record's saved sensitive section with the record kind's cipher. The IV is generated
 * first, through the cipher's member pointer on the caller's generator, and that IV is then used
 * to encrypt the plaintext.
 */
#include "auth/core/serializer/v50/sensitive_section.h"

namespace fde::auth::core::serializer::v50::impl {

ulo::ResultCode EncryptSerializedSensitiveData(const ulo::trace::Function& fn, const SectionCipher& cipher,
                                               RandomGenerator& random, const SecureByteVector& serviceDataKey,
                                               const SecureByteVector& plaintext, SectionFields fields) noexcept {
  ULO_RETURN_IF_FAILED(fn, (random.*cipher.generateIv)(fields.iv)) << "Failed to generate IV";
  ULO_RETURN_IF_FAILED(fn, cipher.encrypt(serviceDataKey, fields.iv, plaintext, fields.encrypted))
      << "Failed to encrypted sensitive data";
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core::serializer::v50::impl
