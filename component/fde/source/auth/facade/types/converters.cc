#include "auth/facade/types/converters.h"

#include <limits>

namespace fde::auth::facade::Converter {

namespace {

template <class From, class To>
ulo::ResultCode ConvertDrbg(const From& source, To& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::Convert");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.entropy, target.entropy)) << "Failed to convert!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.nonce, target.nonce)) << "Failed to convert!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.personalization, target.personalization)) << "Failed to convert!";
  return ulo::result::kNoError;
}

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
key_metadata_t& MetadataOf(EncryptedKey& key) noexcept { return key.encryptedKeyMetadata; }
const core::KeyMetadata& MetadataOf(const core::EncryptedKey& key) noexcept { return key.metadata; }
core::KeyMetadata& MetadataOf(core::EncryptedKey& key) noexcept { return key.metadata; }

template <class From, class To>
ulo::ResultCode ConvertEncryptedKey(const From& source, To& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Converter::ConvertKey");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.keyId, target.keyId)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.encryptedKeyId, target.encryptedKeyId)) << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, ConvertWrappingType(source.encryptedKeyWrappingType, target.encryptedKeyWrappingType))
      << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.encryptedKeyMaterial, target.encryptedKeyMaterial))
      << "Failed to convert";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.encryptedKeyMaterialSignature, target.encryptedKeyMaterialSignature))
      << "Failed to convert";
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

}  // namespace fde::auth::facade::Converter
