/*
 * Writes and reads an account's two policy flags as named items, is-disabled first. It goes
 * through the shared WriteRecord and ReadRecord helpers, which hand the lambda the record's item
 * list.
 */
#include "auth/core/serializer/v50/account_policy_serializer.h"

#include "auth/core/serializer/v50/record_fields.h"

namespace fde::auth::core::serializer::v50 {

namespace {
// The values index Names, so kIsDisabled is 0 and kIsSsoEnabled is 1; keep the enum in the order
// of Names.
enum NameIndex { kIsDisabled, kIsSsoEnabled };
ByteView NameAt(NameIndex index) noexcept { return ItemName(AccountPolicySerializer::Names[index]); }
}  // namespace

ulo::ResultCode AccountPolicySerializer::InsensitiveSerialize(const AccountPolicies& policies,
                                                              WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::AccountPolicySerializer::InsensitiveSerialize", {},
                           ulo::trace_level::kPrint);
  return WriteRecord(op, holder, [&](ItemList& items) noexcept -> ulo::ResultCode {
    if (const ulo::ResultCode rc = AppendFlag(NameAt(kIsDisabled), policies.isDisabled, items); ulo::Failed(rc))
      return rc;
    return AppendFlag(NameAt(kIsSsoEnabled), policies.isSsoEnabled, items);
  });
}

ulo::ResultCode AccountPolicySerializer::InsensitiveDeserialize(ReadHolder& holder, AccountPolicies& policies) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::AccountPolicySerializer::InsensitiveDeserialize", {},
                           ulo::trace_level::kPrint);
  return ReadRecord(op, holder, [&](ItemList& items) noexcept -> ulo::ResultCode {
    // If is-disabled fails, is-sso-enabled is not read. A failure on the second flag leaves
    // isDisabled already updated.
    if (const ulo::ResultCode rc = TakeFlag(NameAt(kIsDisabled), items, policies.isDisabled); ulo::Failed(rc))
      return rc;
    return TakeFlag(NameAt(kIsSsoEnabled), items, policies.isSsoEnabled);
  });
}

}  // namespace fde::auth::core::serializer::v50
