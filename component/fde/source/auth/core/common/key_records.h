#pragma once
// The key records of the key chain: a key's metadata, the key itself (identifier, material
// tagged by kind, metadata) and the seeding parameters of a DRBG. Material and parameters
// live only in secure byte strings.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/record_copy.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "system/datetime_provider.h"

namespace fde::auth::core {

// fde::system::DateTime{} (1601-01-01 00:00:00.000) means "not set".
using DateTime = fde::system::DateTime;

struct KeyMetadata {
  DateTime activatedTime;
  DateTime deactivatedTime;
  ByteVector redepositionData;
  ByteVector customData;

  ulo::ResultCode assign_copy(const KeyMetadata& source) noexcept;
  // Both times not set and both byte strings empty.
  bool IsEmpty() const noexcept;
  friend bool operator==(const KeyMetadata& a, const KeyMetadata& b) noexcept;
};

// Tags a byte-string type with a number that tells the kinds of key apart.
template <class Bytes, std::uint32_t Tag>
struct type_wrapper {
  using type = Bytes;
  static constexpr std::uint32_t tag = Tag;
};

namespace key_tag {
inline constexpr std::uint32_t kId = 1;
inline constexpr std::uint32_t kDataEncryptionKey = 3;  // also generated user keys
inline constexpr std::uint32_t kMasterKey = 101;
inline constexpr std::uint32_t kServiceDataKey = 102;
inline constexpr std::uint32_t kUserKey = 103;  // a credential key once decrypted
inline constexpr std::uint32_t kExternalKey = 105;
}  // namespace key_tag

template <class IdType, class MaterialType>
struct key_wrapper {
  using id_wrapper = IdType;
  using material_wrapper = MaterialType;

  typename IdType::type id;
  typename MaterialType::type material;
  KeyMetadata metadata;

  // The test made on the 32-byte keys: an identifier and exactly 32 bytes of material.
  bool IsValid() const noexcept { return !id.empty() && material.size() == 32; }

  ulo::ResultCode assign_copy(const key_wrapper& source) noexcept {
    const ulo::trace::Function fn("fde::auth::core::key_wrapper::assign_copy");
    return DeepCopy(*this, source, [&](key_wrapper& copy) noexcept -> ulo::ResultCode {
      ULO_RETURN_IF_FAILED(fn, CopyField(source.id, copy.id)) << "Failed to copy id";
      ULO_RETURN_IF_FAILED(fn, CopyField(source.material, copy.material)) << "Failed to copy material";
      ULO_RETURN_IF_FAILED(fn, CopyField(source.metadata, copy.metadata)) << "Failed to copy metadata";
      return ulo::result::kNoError;
    });
  }

  // Replaces identifier, material and metadata by copies; unchanged on failure.
  template <class IdBytes, class MaterialBytes>
  ulo::ResultCode Set(const IdBytes& newId, const MaterialBytes& newMaterial, const KeyMetadata& newMetadata) noexcept {
    const ulo::trace::Function fn("fde::auth::core::key_wrapper::Set");
    key_wrapper fresh;
    ULO_RETURN_IF_FAILED(fn, CopyBytes(newId, fresh.id)) << "Failed to copy id";
    ULO_RETURN_IF_FAILED(fn, CopyBytes(newMaterial, fresh.material)) << "Failed to copy material";
    ULO_RETURN_IF_FAILED(fn, fresh.metadata.assign_copy(newMetadata)) << "Failed to copy metadata";
    *this = std::move(fresh);
    return ulo::result::kNoError;
  }

  // Replaces identifier and material by copies and resets the metadata; unchanged on failure.
  template <class IdBytes, class MaterialBytes>
  ulo::ResultCode Set2(const IdBytes& newId, const MaterialBytes& newMaterial) noexcept {
    const ulo::trace::Function fn("fde::auth::core::key_wrapper::Set2");
    key_wrapper fresh;
    ULO_RETURN_IF_FAILED(fn, CopyBytes(newId, fresh.id)) << "Failed to copy id";
    ULO_RETURN_IF_FAILED(fn, CopyBytes(newMaterial, fresh.material)) << "Failed to copy material";
    *this = std::move(fresh);
    return ulo::result::kNoError;
  }
};

using KeyIdType = type_wrapper<ByteVector, key_tag::kId>;
template <std::uint32_t Tag>
using KeyMaterialType = type_wrapper<SecureByteVector, Tag>;

// 64 bytes of material; generated user and intermediate keys use the same record.
using DataEncryptionKey = key_wrapper<KeyIdType, KeyMaterialType<key_tag::kDataEncryptionKey>>;
using MasterKey = key_wrapper<KeyIdType, KeyMaterialType<key_tag::kMasterKey>>;
using ServiceDataKey = key_wrapper<KeyIdType, KeyMaterialType<key_tag::kServiceDataKey>>;
using UserKey = key_wrapper<KeyIdType, KeyMaterialType<key_tag::kUserKey>>;
using ExternalKey = key_wrapper<KeyIdType, KeyMaterialType<key_tag::kExternalKey>>;

// The seeding parameters of the DRBG (at least 64, 16 and 4 bytes when used).
struct DrbgContextStruct {
  SecureByteVector entropy;
  SecureByteVector nonce;
  SecureByteVector personalization;

  ulo::ResultCode assign_copy(const DrbgContextStruct& source) noexcept;
};

}  // namespace fde::auth::core
