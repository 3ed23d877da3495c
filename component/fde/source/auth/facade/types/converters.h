#pragma once
// Crossings between the facade's value records and the core's records. Every converter
// writes its output member by member; ConvertFacadeKey builds the whole core key first.

#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/policies.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace Converter {

ulo::ResultCode Convert(const DrbgParams& source, core::DrbgContextStruct& target) noexcept;
ulo::ResultCode Convert(const core::DrbgContextStruct& source, DrbgParams& target) noexcept;
ulo::ResultCode Convert(const key_metadata_t& source, core::KeyMetadata& target) noexcept;
ulo::ResultCode Convert(const core::KeyMetadata& source, key_metadata_t& target) noexcept;
// Wrapping types 0 to 3 cross unchanged, anything else is refused (0x80000046).
ulo::ResultCode ConvertWrappingType(std::uint32_t source, std::uint32_t& target) noexcept;
// The core record's creationTime and status are left as they are.
ulo::ResultCode ConvertKey(const EncryptedKey& source, core::EncryptedKey& target) noexcept;
ulo::ResultCode ConvertKey(const core::EncryptedKey& source, EncryptedKey& target) noexcept;
// Each count must fit in 16 bits (0x8000004B); checked and written punctuation, capital,
// digit, length, so counts written before a refusal stay written.
ulo::ResultCode ConvertPasswordStrengthPolicy(const PasswordStrengthPolicies& source,
                                              core::PasswordStrengthPolicies& target) noexcept;

ulo::ResultCode Convert(const DiskId& source, ByteVector& target) noexcept;
// Exactly 16 bytes, else 0x80000046.
ulo::ResultCode Convert(const ByteVector& source, DiskId& target) noexcept;
ulo::ResultCode Convert(const DeviceSecurityPolicy& source, core::DevicePolicies& target) noexcept;

// The enumerations that differ between the families (0x80000046 outside their tables).
ulo::ResultCode ConvertCredentialTypeToCore(std::uint32_t source, std::uint32_t& target) noexcept;
ulo::ResultCode ConvertCredentialTypeFromCore(std::uint32_t source, std::uint32_t& target) noexcept;
ulo::ResultCode ConvertKeyStatus(std::uint32_t source, std::uint32_t& target) noexcept;

ulo::ResultCode Convert(const AccountAttributes& source, core::AccountAttributes& target) noexcept;
ulo::ResultCode Convert(const core::AccountAttributes& source, AccountAttributes& target) noexcept;
ulo::ResultCode Convert(const EncryptedCredentialKey& source, core::EncryptedKey& target) noexcept;
ulo::ResultCode Convert(const core::EncryptedKey& source, EncryptedCredentialKey& target) noexcept;
// A mandate's key: the core key must carry the default creation time and status 1.
ulo::ResultCode Convert(const core::EncryptedKey& source, EncryptedKey& target) noexcept;
ulo::ResultCode Convert(const Credential& source, core::Credential& target) noexcept;
ulo::ResultCode Convert(const core::Credential& source, Credential& target) noexcept;
// A mandate is a core credential of type 5 with an all-zero policy and one encrypted key.
ulo::ResultCode Convert(const Mandate& source, core::Credential& target) noexcept;
ulo::ResultCode Convert(const core::Credential& source, Mandate& target) noexcept;
ulo::ResultCode Convert(const Account& source, core::Account& target) noexcept;
ulo::ResultCode Convert(const core::Account& source, Account& target) noexcept;

}  // namespace Converter

// All or nothing: the elements are converted into a temporary list that replaces `target`
// only when every element succeeded.
template <class From, class To>
ulo::ResultCode ConvertList(const ulo_px::vector_t<From>& source, ulo_px::vector_t<To>& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::ConvertList");
  ulo_px::vector_t<To> converted;
  if (!source.empty()) {
    ULO_RETURN_IF_FAILED(fn, converted.reserve(source.size())) << "Failed to reserve list";
  }
  for (const From& element : source) {
    To item;
    ULO_RETURN_IF_FAILED(fn, Converter::Convert(element, item)) << "Failed to convert item";
    ULO_RETURN_IF_FAILED(fn, converted.append(std::move(item))) << "Failed to add item";
  }
  target = std::move(converted);
  return ulo::result::kNoError;
}

// Facade key into any core key record: identifier, material and metadata are copied into
// temporaries and the output takes them only when all three succeeded.
template <class CoreKey>
ulo::ResultCode ConvertFacadeKey(const Key& source, CoreKey& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::ConvertFacadeKey");
  ByteVector id;
  SecureByteVector material;
  core::KeyMetadata metadata;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.id, id)) << "Failed to convert id!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.material, material)) << "Failed to convert material!";
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(source.metadata, metadata)) << "Failed to convert metadata!";
  CoreKey converted;
  converted.id = std::move(id);
  converted.material = std::move(material);
  converted.metadata = std::move(metadata);
  target = std::move(converted);
  return ulo::result::kNoError;
}

// Core key record into a facade key, member by member.
template <class CoreKey>
ulo::ResultCode ConvertCoreKey(const CoreKey& source, Key& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::ConvertCoreKey");
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.id, target.id)) << "Failed to convert id!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.material, target.material)) << "Failed to convert material!";
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(source.metadata, target.metadata)) << "Failed to convert metadata!";
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade
