/*
 * Turns the caller's numeric credential type into the stored enum and traces each call.
 */
#include "audit/credential_type.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::audit {

ulo::ResultCode ConvertCredentialType(std::uint32_t callerType, CredentialType& stored) noexcept {
  const ulo::trace::Function fn("fde::audit::ConvertCredentialType");
  switch (callerType) {
    case 0:
      stored = CredentialType::kNone;
      return 0;
    case 1:
      stored = CredentialType::kPassword;
      return 0;
    case 2:
      stored = CredentialType::kToken;
      return 0;
    // The only caller value whose number changes: 128 is stored as kOther, which is 4.
    case 128:
      stored = CredentialType::kOther;
      return 0;
    default:
      return fn.Fail(ulo::result::kUnexpected) << "Unexpected credential type:" << callerType;
  }
}

}  // namespace fde::audit
