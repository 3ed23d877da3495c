/*
 * Writes and reads a credential's policy as four named items: the three flags and then the
 * expiration period. It goes through WriteRecord and ReadRecord, which hand the lambda the
 * record's item list.
 */
#include "auth/core/serializer/v50/credential_policy_serializer.h"

#include "auth/core/serializer/v50/record_fields.h"

namespace fde::auth::core::serializer::v50 {

namespace {
// The values index CredentialPolicySerializer::Names, so kCanChangeCredential is 0 and
// kExpirationPeriod is 3; the enum and Names must keep one order.
enum NameIndex { kCanChangeCredential, kAllowSameCredential, kMustChangeNextLogon, kExpirationPeriod };
ByteView NameAt(NameIndex index) noexcept { return ItemName(CredentialPolicySerializer::Names[index]); }
}  // namespace

ulo::ResultCode CredentialPolicySerializer::InsensitiveSerialize(const CredentialPolicy& policy,
                                                                 WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::CredentialPolicySerializer::InsensitiveSerialize", {},
                           ulo::trace_level::kPrint);
  // The first failed append ends the record with its code, so later items are not written.
  return WriteRecord(op, holder, [&](ItemList& items) noexcept -> ulo::ResultCode {
    if (const ulo::ResultCode rc = AppendFlag(NameAt(kCanChangeCredential), policy.canChangeCredential, items);
        ulo::Failed(rc))
      return rc;
    if (const ulo::ResultCode rc = AppendFlag(NameAt(kAllowSameCredential), policy.allowSameCredential, items);
        ulo::Failed(rc))
      return rc;
    if (const ulo::ResultCode rc = AppendFlag(NameAt(kMustChangeNextLogon), policy.mustChangeNextLogon, items);
        ulo::Failed(rc))
      return rc;
    return AppendInteger(NameAt(kExpirationPeriod), policy.expirationPeriod, items);
  });
}

ulo::ResultCode CredentialPolicySerializer::InsensitiveDeserialize(ReadHolder& holder,
                                                                   CredentialPolicy& policy) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::CredentialPolicySerializer::InsensitiveDeserialize", {},
                           ulo::trace_level::kPrint);
  // Fields are taken one by one. A failure leaves the fields before it already loaded and the rest
  // as they were.
  return ReadRecord(op, holder, [&](ItemList& items) noexcept -> ulo::ResultCode {
    if (const ulo::ResultCode rc = TakeFlag(NameAt(kCanChangeCredential), items, policy.canChangeCredential);
        ulo::Failed(rc))
      return rc;
    if (const ulo::ResultCode rc = TakeFlag(NameAt(kAllowSameCredential), items, policy.allowSameCredential);
        ulo::Failed(rc))
      return rc;
    if (const ulo::ResultCode rc = TakeFlag(NameAt(kMustChangeNextLogon), items, policy.mustChangeNextLogon);
        ulo::Failed(rc))
      return rc;
    // expirationPeriod is read as an integer item, matching the AppendInteger used when writing.
    return TakeInteger(NameAt(kExpirationPeriod), items, policy.expirationPeriod);
  });
}

}  // namespace fde::auth::core::serializer::v50
