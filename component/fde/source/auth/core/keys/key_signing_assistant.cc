/*
 * SignKey and VerifySignedKey both compute the HMAC through SecurityHelper::SignData into a local
 * vector. Signing moves the result out only on success. Verification compares it with the given
 * signature in constant time and fails with kInvalidSignature on any difference.
 */
#include "auth/core/keys/key_signing_assistant.h"

#include "auth/core/common/security_helper.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

ulo::ResultCode KeySigningAssistant::SignKey(const SecureByteVector& key, const ByteVector& data,
                                             ByteVector& signature) noexcept {
  ulo::trace::Operation op("fde::auth::core::KeySigningAssistant::SignKey");
  ByteVector computed;
  ULO_RETURN_IF_FAILED(op, SecurityHelper::SignData(key, data, computed)) << "Failed to create signature";
  signature = std::move(computed);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode KeySigningAssistant::VerifySignedKey(const SecureByteVector& key, const ByteVector& data,
                                                     const ByteVector& signature) noexcept {
  ulo::trace::Operation op("fde::auth::core::KeySigningAssistant::VerifySignedKey");
  ByteVector computed;
  // The signature is recomputed, not trusted, so a key of the wrong size fails with SignData's
  // code before any comparison.
  ULO_RETURN_IF_FAILED(op, SecurityHelper::SignData(key, data, computed)) << "Failed to calculate signature";
  ULO_FAIL_IF(op, !BytesEqualConstantTime(computed, signature), ulo::result::kInvalidSignature)
      << "Different signatures";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core
