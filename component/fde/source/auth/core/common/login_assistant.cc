/*
 * Turns a login name into credential-id bytes in two steps, Unicode normalisation and then
 * conversion from UTF-16 to binary; either step can fail.
 */
#include "auth/core/common/login_assistant.h"

#include "auth/core/common/text_bytes.h"
#include "auth/core/common/unicode_util.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

ulo::ResultCode LoginAssistant::PrepareCredentialId(const ulo_px::string16_t& login,
                                                    ByteVector& credentialId) noexcept {
  ulo::trace::Operation op("fde::auth::core::LoginAssistant::PrepareCredentialId");
  ulo_px::string16_t normalized;
  // The bytes come from the normalised text, not from the login as typed.
  ULO_RETURN_IF_FAILED(op, UnicodeUtil::Normalize(login, normalized)) << "Failed to normalize data";
  ByteVector bytes;
  ULO_RETURN_IF_FAILED(op, Str16ToBin(normalized, bytes)) << "Failed to convert string to binary";
  credentialId = std::move(bytes);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core
