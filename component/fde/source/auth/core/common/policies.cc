/*
 * Copy and emptiness helpers for the policy and attribute records. Each copy builds its result
 * through DeepCopy, with a lambda that stops at the first failed field copy.
 */
#include "auth/core/common/policies.h"

#include "auth/core/common/record_copy.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

ulo::ResultCode DevicePolicies::assign_copy(const DevicePolicies& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::DevicePolicies::assign_copy");
  return DeepCopy(*this, source, [&](DevicePolicies& copy) noexcept -> ulo::ResultCode {
    // SSO and authentication policies are plain structs and are assigned directly; only the
    // password strength policies go through CopyField, so a failure there leaves
    // authenticationPolicies uncopied in `copy`.
    copy.ssoPolicies = source.ssoPolicies;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.passwordStrengthPolicies, copy.passwordStrengthPolicies))
        << "Failed to copy passwordStrengthPolicies";
    copy.authenticationPolicies = source.authenticationPolicies;
    return ulo::result::kNoError;
  });
}

ulo::ResultCode AccountAttributes::assign_copy(const AccountAttributes& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::AccountAttributes::assign_copy");
  return DeepCopy(*this, source, [&](AccountAttributes& copy) noexcept -> ulo::ResultCode {
    // The five texts are copied in declaration order, from first name to contact mail, and the
    // first failure ends the copy.
    ULO_RETURN_IF_FAILED(fn, CopyField(source.userFirstName, copy.userFirstName)) << "Failed to copy userFirstName";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.userMiddleName, copy.userMiddleName))
        << "Failed to copy userMiddleName";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.userLastName, copy.userLastName)) << "Failed to copy userLastName";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.userContactPhone, copy.userContactPhone))
        << "Failed to copy userContactPhone";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.userContactMail, copy.userContactMail))
        << "Failed to copy userContactMail";
    return ulo::result::kNoError;
  });
}

bool AccountAttributes::IsEmpty() const noexcept {
  // Uses units() rather than a visible length, so any single text holding units makes the
  // attributes non-empty.
  return userFirstName.units().empty() && userMiddleName.units().empty() && userLastName.units().empty() &&
         userContactPhone.units().empty() && userContactMail.units().empty();
}

}  // namespace fde::auth::core
