/*
 * Translates the facade's value records to and from the core's records, one overload pair per
 * record type, each returning a result code on the first failure. Each pair whose two sides use
 * the same member names shares one template in the anonymous namespace, and the public overloads
 * only forward to it. Records that differ in shape or enumeration are written by hand: credential
 * types go through a lookup table, the account's five text fields through paired member-pointer
 * tables, and a mandate is packed into a single-key core credential. Most converters write
 * straight into the target, so on failure the members written before the refusal stay written.
 * Only the list conversion and the login name build into a temporary first.
 */
#include "auth/facade/types/converters.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace fde::auth::facade::Converter {

namespace {

// Shared by both directions of the DRBG conversion, since both sides name the entropy, nonce and
// personalization members alike. Members are copied in that order and the first copy failure stops
// the rest.
template <class From, class To>
ulo::ResultCode ConvertDrbg(const From& source, To& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.entropy, target.entropy)) << "Failed to convert!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.nonce, target.nonce)) << "Failed to convert!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.personalization, target.personalization)) << "Failed to convert!";
  return ulo::result::kNoError;
}

// The two times are plain assignments that cannot fail, so they are written before either byte
// copy. If a copy fails, target keeps the new times and possibly the new redepositionData.
template <class From, class To>
ulo::ResultCode ConvertMetadata(const From& source, To& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  target.activatedTime = source.activatedTime;
  target.deactivatedTime = source.deactivatedTime;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.redepositionData, target.redepositionData))
      << "Failed to convert redepositionData";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.customData, target.customData)) << "Failed to copy customData";
  return ulo::result::kNoError;
}

// The facade's encryptedKeyMetadata is the core's metadata; every other field has one name.
const key_metadata_t& MetadataOf(const EncryptedKey& key) noexcept { return key.encryptedKeyMetadata; }
// The overloads let ConvertEncryptedKey reach the metadata member of either family without knowing
// which type it holds. Overload resolution by argument type selects the right accessor for source
// and target.
key_metadata_t& MetadataOf(EncryptedKey& key) noexcept { return key.encryptedKeyMetadata; }
const core::KeyMetadata& MetadataOf(const core::EncryptedKey& key) noexcept { return key.metadata; }
core::KeyMetadata& MetadataOf(core::EncryptedKey& key) noexcept { return key.metadata; }

// Copies every member both key families share, in declaration order, stopping at the first
// failure. It reads and writes neither creationTime nor status; the callers that need them set or
// check them separately.
template <class From, class To>
ulo::ResultCode ConvertEncryptedKey(const From& source, To& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::ConvertKey");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.keyId, target.keyId)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.encryptedKeyId, target.encryptedKeyId)) << "Failed to convert";
  // The wrapping type is range-checked here, so a key with wrapping type 4 is refused in either
  // direction after keyId and encryptedKeyId are already copied.
  ULO_RETURN_IF_FAILED(fn, ConvertWrappingType(source.encryptedKeyWrappingType, target.encryptedKeyWrappingType))
      << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.encryptedKeyMaterial, target.encryptedKeyMaterial))
      << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.encryptedKeyMaterialSignature, target.encryptedKeyMaterialSignature))
      << "Failed to convert";
  // Resolves to the key_metadata_t and core::KeyMetadata overloads below, chosen by the accessor's
  // return types.
  ULO_RETURN_IF_FAILED(fn, Convert(MetadataOf(source), MetadataOf(target))) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.unencryptedKeyMaterial, target.unencryptedKeyMaterial))
      << "Failed to convert";
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode Convert(const DrbgParams& source, core::DrbgContextStruct& target) noexcept {
  return ConvertDrbg(source, target);
}
ulo::ResultCode Convert(const core::DrbgContextStruct& source, DrbgParams& target) noexcept {
  return ConvertDrbg(source, target);
}
ulo::ResultCode Convert(const key_metadata_t& source, core::KeyMetadata& target) noexcept {
  return ConvertMetadata(source, target);
}
ulo::ResultCode Convert(const core::KeyMetadata& source, key_metadata_t& target) noexcept {
  return ConvertMetadata(source, target);
}

// Values 0 to 3 pass through unchanged and anything above is refused without writing target. For
// example, source 3 gives target 3, and source 4 gives kInvalidArgument. The trace message reads
// "Invalid status" even though this is a wrapping type.
ulo::ResultCode ConvertWrappingType(std::uint32_t source, std::uint32_t& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_FAIL_IF(fn, source > 3, ulo::result::kInvalidArgument) << "Invalid status";
  target = source;
  return ulo::result::kNoError;
}

ulo::ResultCode ConvertKey(const EncryptedKey& source, core::EncryptedKey& target) noexcept {
  return ConvertEncryptedKey(source, target);
}
ulo::ResultCode ConvertKey(const core::EncryptedKey& source, EncryptedKey& target) noexcept {
  return ConvertEncryptedKey(source, target);
}

// Each facade count is checked against 65535 just before it is narrowed to 16 bits. Checks run in
// the order punctuation, capital, digit, length, so a minDigitCount of 0x10000 returns
// kUnspecifiedError after the first two counts are already written. This path writes no trace
// message.
ulo::ResultCode ConvertPasswordStrengthPolicy(const PasswordStrengthPolicies& source,
                                              core::PasswordStrengthPolicies& target) noexcept {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint16_t>::max();
  if (source.minPunctuationSymbolCount > kMax) return ulo::result::kUnspecifiedError;
  target.minPunctuationSymbolCount = static_cast<std::uint16_t>(source.minPunctuationSymbolCount);
  if (source.minCapitalCharCount > kMax) return ulo::result::kUnspecifiedError;
  target.minCapitalCharCount = static_cast<std::uint16_t>(source.minCapitalCharCount);
  if (source.minDigitCount > kMax) return ulo::result::kUnspecifiedError;
  target.minDigitCount = static_cast<std::uint16_t>(source.minDigitCount);
  if (source.minLength > kMax) return ulo::result::kUnspecifiedError;
  target.minLength = static_cast<std::uint16_t>(source.minLength);
  return ulo::result::kNoError;
}

// Clears target first, so any earlier contents are discarded and the result holds exactly the
// DiskId's bytes. For example, a 3-byte vector becomes 16 bytes.
ulo::ResultCode Convert(const DiskId& source, ByteVector& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  target.clear();
  ULO_RETURN_IF_FAILED(fn, target.append(source.data(), source.data() + source.size())) << "Failed to allocate buffer";
  return ulo::result::kNoError;
}

// The size is checked before anything is copied, so a mismatched source leaves target exactly as
// it was. Sizes 0, 15 and 17 all fail against the 16-byte DiskId.
ulo::ResultCode Convert(const ByteVector& source, DiskId& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_FAIL_IF(fn, source.size() != target.size(), ulo::result::kInvalidArgument) << "Invalid data size!";
  std::copy(source.begin(), source.end(), target.begin());
  return ulo::result::kNoError;
}

// The password policy is converted first. If it is refused, the SSO flag and the failed-attempt
// count are never written.
ulo::ResultCode Convert(const DeviceSecurityPolicy& source, core::DevicePolicies& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_RETURN_IF_FAILED(fn, ConvertPasswordStrengthPolicy(source.passwordStrengthPolicies,
                                                         target.passwordStrengthPolicies))
      << "Failed to convert";
  target.ssoPolicies.isSsoEnabled = source.ssoPolicy;
  target.authenticationPolicies.maxFailedAttemptCount = source.authenticationPolicy;
  return ulo::result::kNoError;
}

namespace {

// One row of the credential-type table, pairing a facade value with its core value.
struct TypePair {
  std::uint32_t facade;
  std::uint32_t core;
};
// Each facade value and each core value appears in at most one row, so both directions give a
// unique answer. For example, facade 2 maps to core 3, facade 128 maps to core 5, and core 2 or
// facade 3 have no row and are refused.
constexpr TypePair kCredentialTypes[] = {{0, 0}, {1, 1}, {2, 3}, {128, 5}};

}  // namespace

// Linear search on the facade column. target is written only on a match, so a refused value leaves
// it untouched.
ulo::ResultCode ConvertCredentialTypeToCore(std::uint32_t source, std::uint32_t& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  for (const TypePair& pair : kCredentialTypes) {
    if (pair.facade == source) {
      target = pair.core;
      return ulo::result::kNoError;
    }
  }
  return fn.Fail(ulo::result::kInvalidArgument, ulo::trace_level::kError, __LINE__) << "Invalid type";
}

// The same search on the core column, returning the facade value of the matching row.
ulo::ResultCode ConvertCredentialTypeFromCore(std::uint32_t source, std::uint32_t& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  for (const TypePair& pair : kCredentialTypes) {
    if (pair.core == source) {
      target = pair.facade;
      return ulo::result::kNoError;
    }
  }
  return fn.Fail(ulo::result::kInvalidArgument, ulo::trace_level::kError, __LINE__) << "Invalid type";
}

// Key status values 0, 1 and 2 cross unchanged; 3 and above are refused without writing target.
ulo::ResultCode ConvertKeyStatus(std::uint32_t source, std::uint32_t& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_FAIL_IF(fn, source > 2, ulo::result::kInvalidArgument) << "Invalid status";
  target = source;
  return ulo::result::kNoError;
}

namespace {

// The five texts in order, as member pointers of each family.
using FacadeText = ulo_px::string16_t AccountAttributes::*;
using CoreText = ulo_px::string16_t core::AccountAttributes::*;
// The two arrays are paired by index, so both must list the same fields in the same order and with
// the same length. Both Convert loops take their bound from kFacadeTexts alone.
constexpr FacadeText kFacadeTexts[] = {&AccountAttributes::firstName, &AccountAttributes::middleName,
                                       &AccountAttributes::lastName, &AccountAttributes::contactPhone,
                                       &AccountAttributes::contactMail};
constexpr CoreText kCoreTexts[] = {&core::AccountAttributes::userFirstName, &core::AccountAttributes::userMiddleName,
                                   &core::AccountAttributes::userLastName, &core::AccountAttributes::userContactPhone,
                                   &core::AccountAttributes::userContactMail};

// The login name as a terminated text: the source's units and exactly one terminator.
ulo::ResultCode ConvertLoginName(const ulo_px::string16_t& source, ulo_px::string16_t& target) noexcept {
  // Builds into a local string and moves it into target only on success, so a failed append leaves
  // the previous login name in place. The returned code is passed through without a trace message
  // of its own.
  ulo_px::string16_t converted;
  if (const ulo::ResultCode rc = core::AppendUnits(converted, source.data(), source.data() + source.size());
      ulo::Failed(rc)) {
    return rc;
  }
  target = std::move(converted);
  return ulo::result::kNoError;
}

// Adds the two members ConvertKey skips. creationTime is copied before status is checked, so a
// refused status such as 3 still leaves the new creationTime in target. The shared key members are
// copied only after the status passes.
template <class From, class To>
ulo::ResultCode ConvertCredentialKey(const From& source, To& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  target.creationTime = source.creationTime;
  ULO_RETURN_IF_FAILED(fn, ConvertKeyStatus(source.status, target.status)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, ConvertKey(source, target)) << "Failed to convert";
  return ulo::result::kNoError;
}

}  // namespace

// Copies the five texts in table order and stops at the first failure, leaving the earlier texts
// already written.
ulo::ResultCode Convert(const AccountAttributes& source, core::AccountAttributes& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  for (std::size_t i = 0; i < std::size(kFacadeTexts); ++i) {
    ULO_RETURN_IF_FAILED(fn, core::CopyText(source.*kFacadeTexts[i], target.*kCoreTexts[i])) << "Failed to convert";
  }
  return ulo::result::kNoError;
}

ulo::ResultCode Convert(const core::AccountAttributes& source, AccountAttributes& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  for (std::size_t i = 0; i < std::size(kFacadeTexts); ++i) {
    ULO_RETURN_IF_FAILED(fn, core::CopyText(source.*kCoreTexts[i], target.*kFacadeTexts[i])) << "Failed to convert";
  }
  return ulo::result::kNoError;
}

// Same path as the reverse overload, so the key status is validated whichever family the key comes
// from.
ulo::ResultCode Convert(const EncryptedCredentialKey& source, core::EncryptedKey& target) noexcept {
  return ConvertCredentialKey(source, target);
}

ulo::ResultCode Convert(const core::EncryptedKey& source, EncryptedCredentialKey& target) noexcept {
  return ConvertCredentialKey(source, target);
}

// Reads back a mandate's intermediate key. The core key must hold exactly what Convert(Mandate,
// ...) stored: a default-constructed creationTime and status 1. Any other time or status is
// refused before any member is copied.
ulo::ResultCode Convert(const core::EncryptedKey& source, EncryptedKey& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_FAIL_IF(fn, !(source.creationTime == DateTime{}), ulo::result::kInvalidArgument) << "Invalid creation time";
  ULO_FAIL_IF(fn, source.status != 1, ulo::result::kInvalidArgument) << "Invalid status";
  return ConvertKey(source, target);
}

// Checked in order: the type is mapped first, then the id is copied, then the key list is
// converted all-or-nothing. A failure at the list step still leaves the new type and id in target.
// The four policy flags are copied last and cannot fail.
ulo::ResultCode Convert(const Credential& source, core::Credential& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_RETURN_IF_FAILED(fn, ConvertCredentialTypeToCore(source.credentialType, target.credentialType))
      << "Failed to convert credential type";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.credentialId, target.credentialId))
      << "Failed to convert credential id";
  ULO_RETURN_IF_FAILED(fn, ConvertList(source.encryptedCredentialKeys, target.encryptedKeys))
      << "Failed to convert encrypted credential keys";
  target.credentialPolicy.canChangeCredential = source.credentialPolicy.canChangeCredential;
  target.credentialPolicy.allowSameCredential = source.credentialPolicy.allowSameCredential;
  target.credentialPolicy.mustChangeNextLogon = source.credentialPolicy.mustChangeNextLogon;
  target.credentialPolicy.expirationPeriod = source.credentialPolicy.expirationPeriod;
  return ulo::result::kNoError;
}

ulo::ResultCode Convert(const core::Credential& source, Credential& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_RETURN_IF_FAILED(fn, ConvertCredentialTypeFromCore(source.credentialType, target.credentialType))
      << "Failed to convert credential type";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.credentialId, target.credentialId))
      << "Failed to convert credential id";
  ULO_RETURN_IF_FAILED(fn, ConvertList(source.encryptedKeys, target.encryptedCredentialKeys))
      << "Failed to convert encrypted credential keys";
  target.credentialPolicy.canChangeCredential = source.credentialPolicy.canChangeCredential;
  target.credentialPolicy.allowSameCredential = source.credentialPolicy.allowSameCredential;
  target.credentialPolicy.mustChangeNextLogon = source.credentialPolicy.mustChangeNextLogon;
  target.credentialPolicy.expirationPeriod = source.credentialPolicy.expirationPeriod;
  return ulo::result::kNoError;
}

// Stores a mandate as core credential type 5 with a default policy and exactly one key. The type
// and policy are reset even if the conversion fails later, which discards any values target held
// before.
ulo::ResultCode Convert(const Mandate& source, core::Credential& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  target.credentialType = 5;
  target.credentialPolicy = core::CredentialPolicy{};
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.externalKeyId, target.credentialId))
      << "Failed to convert credential id";
  // ConvertKey neither sets nor reads creationTime or status, so the fixed markers are set here.
  // The reverse direction requires exactly these values.
  core::EncryptedKey key;
  key.creationTime = DateTime{};
  key.status = 1;
  // A refused wrapping type returns here before encryptedKeys is touched, so the old key list
  // survives a failure.
  if (const ulo::ResultCode rc = ConvertKey(source.encryptedIntermediateKey, key); ulo::Failed(rc)) return rc;
  // Clearing before appending guarantees exactly one key, which the reverse direction requires.
  target.encryptedKeys.clear();
  ULO_RETURN_IF_FAILED(fn, target.encryptedKeys.append(std::move(key))) << "Failed to add key";
  return ulo::result::kNoError;
}

// The checks run in a fixed order: type, policy, id copy, key count, then the key itself. The id
// can therefore already be written into target when the key count or key check fails.
ulo::ResultCode Convert(const core::Credential& source, Mandate& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_FAIL_IF(fn, source.credentialType != 5, ulo::result::kInvalidArgument) << "Invalid credential type";
  ULO_FAIL_IF(fn, source.credentialPolicy != core::CredentialPolicy{}, ulo::result::kInvalidArgument)
      << "Invalid policy";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.credentialId, target.externalKeyId))
      << "Failed to convert credential id";
  ULO_FAIL_IF(fn, source.encryptedKeys.size() != 1, ulo::result::kInvalidArgument)
      << "Invalid amount of encrypted keys";
  ULO_RETURN_IF_FAILED(fn, Convert(source.encryptedKeys[0], target.encryptedIntermediateKey))
      << "Failed to convert encrypted intermediate key";
  return ulo::result::kNoError;
}

// Core keeps the disabled and SSO flags in a nested policies member, while the facade keeps them
// flat. Steps run in order and stop at the first failure, so earlier members stay written.
ulo::ResultCode Convert(const Account& source, core::Account& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.userId, target.sid)) << "Failed to convert account id";
  ULO_RETURN_IF_FAILED(fn, ConvertLoginName(source.userLoginName, target.loginName))
      << "Failed to convert login name";
  target.policies.isDisabled = source.isDisabled;
  target.policies.isSsoEnabled = source.isSsoEnabled;
  ULO_RETURN_IF_FAILED(fn, Convert(source.attributes, target.attributes)) << "Failed to convert attributes";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.customData, target.customData)) << "Failed to convert custom data";
  ULO_RETURN_IF_FAILED(fn, ConvertList(source.credentials, target.credentials)) << "Failed to convert credentials";
  target.lastUpdateTime = source.lastUpdateTime;
  return ulo::result::kNoError;
}

// Mirror of the facade-to-core account conversion. A credential whose core type has no row in the
// table fails the whole account after sid, login name, flags, attributes and customData are
// already written.
ulo::ResultCode Convert(const core::Account& source, Account& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.sid, target.userId)) << "Failed to convert account id";
  ULO_RETURN_IF_FAILED(fn, ConvertLoginName(source.loginName, target.userLoginName))
      << "Failed to convert login name";
  target.isDisabled = source.policies.isDisabled;
  target.isSsoEnabled = source.policies.isSsoEnabled;
  ULO_RETURN_IF_FAILED(fn, Convert(source.attributes, target.attributes)) << "Failed to convert attributes";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.customData, target.customData)) << "Failed to convert custom data";
  ULO_RETURN_IF_FAILED(fn, ConvertList(source.credentials, target.credentials)) << "Failed to convert credentials";
  target.lastUpdateTime = source.lastUpdateTime;
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::Converter
