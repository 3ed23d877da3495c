#pragma once
// The record readers of format 3.3. The insensitive forms take a record's section (or, for
// the device, the root items) into the current insensitive records; the sensitive forms
// unwrap and decrypt what those hold into the current sensitive records. Fields that 3.3
// does not carry stay empty or get fixed values. Lists are read leniently: an element of
// another name is skipped, and so is an element that fails to load, each with a trace line.

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/serializer/item/serializable_item_helper.h"

namespace fde::auth::core::serializer::v33 {

class DeviceSerializer {
 public:
  // The device from the root items (taken out of them); nine fields of `device` are set.
  static ulo::ResultCode Deserialize(ItemList& root, insensitive::Device& device) noexcept;
  // The outputs are replaced only on success.
  static ulo::ResultCode Deserialize(const SecureByteVector& masterKey, const insensitive::Device& device,
                                     sensitive::DevicePersistent& persistent,
                                     sensitive::DeviceEphemeral& ephemeral) noexcept;
};

class KeyStorageSerializer {
 public:
  static ulo::ResultCode Deserialize(ByteView section, insensitive::KeyStorage& keys) noexcept;
  // The service data key's id and every key's metadata stay empty.
  static ulo::ResultCode Deserialize(const SecureByteVector& masterKey, const insensitive::KeyStorage& keys,
                                     ServiceDataKey& serviceDataKey, sensitive::KeyStorage& keyStorage) noexcept;
};

class DrbgSerializer {
 public:
  static ulo::ResultCode Deserialize(ByteView section, insensitive::Drbg& drbg) noexcept;
  static ulo::ResultCode Deserialize(const SecureByteVector& masterKey, const insensitive::Drbg& drbg,
                                     DrbgContextStruct& params) noexcept;
};

class AccountSerializer {
 public:
  static ulo::ResultCode Deserialize(ByteView list, List<insensitive::Account>& accounts) noexcept;
  static ulo::ResultCode Deserialize(const SerializableItem& element, insensitive::Account& account) noexcept;
  static ulo::ResultCode Deserialize(const SecureByteVector& serviceDataKey, const insensitive::Account& record,
                                     sensitive::Account& account) noexcept;
};

class CredentialSerializer {
 public:
  static ulo::ResultCode Deserialize(ByteView list, List<insensitive::Credential>& credentials) noexcept;
  static ulo::ResultCode Deserialize(const SerializableItem& element, insensitive::Credential& credential) noexcept;
  static ulo::ResultCode Deserialize(const SecureByteVector& serviceDataKey, const insensitive::Credential& record,
                                     sensitive::Credential& credential) noexcept;
};

class EncryptedKeySerializer {
 public:
  // The key's items are the credential's own children.
  static ulo::ResultCode Deserialize(ItemList& credentialItems, insensitive::EncryptedKey& key) noexcept;
  static ulo::ResultCode Deserialize(const insensitive::EncryptedKey& record, sensitive::EncryptedKey& key) noexcept;
};

}  // namespace fde::auth::core::serializer::v33
