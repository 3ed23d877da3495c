/*
 * Writes and reads the device policy records as clear items. Each leaf overload (authentication,
 * SSO, password strength) gives WriteRecord or ReadRecord a callback that appends or takes its
 * items in a fixed order and stops at the first failure. The DevicePolicies overloads open a child
 * context and nest the three leaves as stepchildren, in the same order when writing and when
 * reading. After the three stepchildren are read, the reader checks the child record for unknown
 * items. NameAt ties each NameIndex to DevicePolicySerializer::Names, so every item name comes
 * from that one array.
 */
#include "auth/core/serializer/v50/device_policy_serializer.h"

#include "auth/core/serializer/context/record_helpers.h"
#include "auth/core/serializer/v50/record_fields.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {

using ulo::trace_level::kPrint;

// Indices into DevicePolicySerializer::Names. The enumerators must stay in the same order as that
// array, because NameAt reads the name at the enumerator's value: kSsoPolicies is 6 and picks
// "sso-policies", and kMinLength is 2 and picks "min-length".
enum NameIndex {
  kMaxFailedAttemptCount,
  kIsSsoEnabled,
  kMinLength,
  kMinCapitalCharCount,
  kMinDigitCount,
  kMinPunctuationSymbolCount,
  kSsoPolicies,
  kPasswordStrengthPolicies,
  kAuthenticationPolicies,
};

// Turns the stored name into the ByteView form, via ItemName, that the append, take and stepchild
// helpers use to match items.
ByteView NameAt(NameIndex index) noexcept { return ItemName(DevicePolicySerializer::Names[index]); }

}  // namespace

// Writes the one item "max-failed-attempt-count". DeviceSerializer also uses this overload for the
// device's clear authentication-policy stepchild.
ulo::ResultCode DevicePolicySerializer::InsensitiveSerialize(const AuthenticationPolicies& policy,
                                                             WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DevicePolicySerializer::InsensitiveSerialize", {}, kPrint);
  return WriteRecord(op, holder, [&](ItemList& items) noexcept {
    return AppendInteger(NameAt(kMaxFailedAttemptCount), policy.maxFailedAttemptCount, items);
  });
}

ulo::ResultCode DevicePolicySerializer::InsensitiveSerialize(const SsoPolicies& policy, WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DevicePolicySerializer::InsensitiveSerialize", {}, kPrint);
  return WriteRecord(op, holder, [&](ItemList& items) noexcept {
    return AppendFlag(NameAt(kIsSsoEnabled), policy.isSsoEnabled, items);
  });
}

ulo::ResultCode DevicePolicySerializer::InsensitiveSerialize(const PasswordStrengthPolicies& policy,
                                                             WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DevicePolicySerializer::InsensitiveSerialize", {}, kPrint);
  // Appends the four counts in Names order and stops at the first failure. For example, if
  // min-digit-count fails, min-punctuation-symbol-count is never appended, and that failure's code
  // is returned.
  return WriteRecord(op, holder, [&](ItemList& items) noexcept -> ulo::ResultCode {
    if (const ulo::ResultCode rc = AppendInteger(NameAt(kMinLength), policy.minLength, items); ulo::Failed(rc))
      return rc;
    if (const ulo::ResultCode rc = AppendInteger(NameAt(kMinCapitalCharCount), policy.minCapitalCharCount, items);
        ulo::Failed(rc))
      return rc;
    if (const ulo::ResultCode rc = AppendInteger(NameAt(kMinDigitCount), policy.minDigitCount, items); ulo::Failed(rc))
      return rc;
    return AppendInteger(NameAt(kMinPunctuationSymbolCount), policy.minPunctuationSymbolCount, items);
  });
}

ulo::ResultCode DevicePolicySerializer::InsensitiveSerialize(const DevicePolicies& policies,
                                                             WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DevicePolicySerializer::InsensitiveSerialize", {}, kPrint);
  // The three policies go into a child record, not into the holder's own items. The child must
  // exist before any stepchild is written, and SaveChildContext runs only after all three have
  // succeeded.
  ULO_RETURN_IF_FAILED(op, holder.CreateChildContext()) << "Failed to create child context";
  auto& record = *holder.child;
  // The stepchild order (sso, password strength, authentication) matches the order in which the
  // DevicePolicies reader takes them.
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeStepchild<DevicePolicySerializer>(NameAt(kSsoPolicies),
                                                                                  policies.ssoPolicies, record))
      << "Failed to save sso policy";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeStepchild<DevicePolicySerializer>(
                               NameAt(kPasswordStrengthPolicies), policies.passwordStrengthPolicies, record))
      << "Failed to save password strength policy";
  ULO_RETURN_IF_FAILED(op, InsensitiveSerializeStepchild<DevicePolicySerializer>(
                               NameAt(kAuthenticationPolicies), policies.authenticationPolicies, record))
      << "Failed to save authentication policy";
  ULO_RETURN_IF_FAILED(op, holder.SaveChildContext()) << "Failed to save child context";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DevicePolicySerializer::InsensitiveDeserialize(ReadHolder& holder,
                                                               AuthenticationPolicies& policy) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DevicePolicySerializer::InsensitiveDeserialize", {},
                           kPrint);
  return ReadRecord(op, holder, [&](ItemList& items) noexcept {
    return TakeInteger(NameAt(kMaxFailedAttemptCount), items, policy.maxFailedAttemptCount);
  });
}

ulo::ResultCode DevicePolicySerializer::InsensitiveDeserialize(ReadHolder& holder, SsoPolicies& policy) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DevicePolicySerializer::InsensitiveDeserialize", {},
                           kPrint);
  return ReadRecord(op, holder, [&](ItemList& items) noexcept {
    return TakeFlag(NameAt(kIsSsoEnabled), items, policy.isSsoEnabled);
  });
}

ulo::ResultCode DevicePolicySerializer::InsensitiveDeserialize(ReadHolder& holder,
                                                               PasswordStrengthPolicies& policy) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DevicePolicySerializer::InsensitiveDeserialize", {},
                           kPrint);
  // Takes the counts in the same order they are written. The first count that fails to load ends
  // the read with its code.
  return ReadRecord(op, holder, [&](ItemList& items) noexcept -> ulo::ResultCode {
    if (const ulo::ResultCode rc = TakeInteger(NameAt(kMinLength), items, policy.minLength); ulo::Failed(rc)) return rc;
    if (const ulo::ResultCode rc = TakeInteger(NameAt(kMinCapitalCharCount), items, policy.minCapitalCharCount);
        ulo::Failed(rc))
      return rc;
    if (const ulo::ResultCode rc = TakeInteger(NameAt(kMinDigitCount), items, policy.minDigitCount); ulo::Failed(rc))
      return rc;
    return TakeInteger(NameAt(kMinPunctuationSymbolCount), items, policy.minPunctuationSymbolCount);
  });
}

ulo::ResultCode DevicePolicySerializer::InsensitiveDeserialize(ReadHolder& holder, DevicePolicies& policies) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DevicePolicySerializer::InsensitiveDeserialize", {},
                           kPrint);
  // Loads the child record from holder.data. The three stepchildren are then taken out of that
  // child by name.
  ULO_RETURN_IF_FAILED(op, holder.LoadChildContext(holder.data)) << "Failed to load child context";
  auto& record = *holder.child;
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeStepchild<DevicePolicySerializer>(NameAt(kSsoPolicies), record,
                                                                                    policies.ssoPolicies));
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeStepchild<DevicePolicySerializer>(
                               NameAt(kPasswordStrengthPolicies), record, policies.passwordStrengthPolicies));
  ULO_RETURN_IF_FAILED(op, InsensitiveDeserializeStepchild<DevicePolicySerializer>(
                               NameAt(kAuthenticationPolicies), record, policies.authenticationPolicies));
  // Runs only after all three stepchildren have been read, so it sees just what those reads left
  // in the child record.
  ULO_RETURN_IF_FAILED(op, record.CheckUnknownItems()) << "Failed to check unknown items";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
