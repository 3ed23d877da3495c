#pragma once
// Reads one controller's decrypted device into the facade's records. Holds nothing but the
// controller; the data layers make one for each call.

#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/facade/types/value_types.h"

namespace fde::auth::facade::impl {

class ReadonlySensitiveData {
 public:
  explicit ReadonlySensitiveData(core::SensitiveDataController& controller) noexcept : controller_(controller) {}

  ulo::ResultCode GetAuthenticationPolicy(std::uint32_t& policy) noexcept;
  ulo::ResultCode GetAccessRecoveryData(ByteVector& data) noexcept;
  ulo::ResultCode GetCustomData(ByteVector& data) noexcept;
  ulo::ResultCode GetKeyRedepositionCreationData(ByteVector& data) noexcept;
  ulo::ResultCode GetAvailableForAuthenticationCredentialTypes(std::uint32_t& mask) noexcept;
  ulo::ResultCode GetDiskId(DiskId& id) noexcept;
  ulo::ResultCode GetDeviceSecurityPolicy(DeviceSecurityPolicy& policy) noexcept;
  // No system account: an empty list.
  ulo::ResultCode GetExternalKeys(List<Mandate>& mandates) noexcept;
  // The sids of the user accounts, in stored order.
  ulo::ResultCode GetAccountIdentifiers(List<ByteVector>& ids) noexcept;
  // A user account without key material; 0xA0221005 when there is none with the id,
  // 0x80000040 when the id names an account of another type.
  ulo::ResultCode GetAccount(const ByteVector& userId, Account& account) noexcept;
  ulo::ResultCode GetDek(DataEncryptionKey& dek) noexcept;
  ulo::ResultCode GetMasterKey(MasterKey& key) noexcept;
  static ulo::ResultCode GetInvolvedEncryptionKeyIdsForAccount(const Account& account, List<ByteVector>& ids) noexcept;
  ulo::ResultCode GetInvolvedEncryptionKeyIds(List<ByteVector>& ids) noexcept;
  ulo::ResultCode IsWriteSupported(bool& supported) noexcept;

 private:
  core::SensitiveDataController& controller_;
};

// Appends a copy of `id` unless an equal id is listed.
ulo::ResultCode AddIdOnce(const ByteVector& id, List<ByteVector>& ids) noexcept;

}  // namespace fde::auth::facade::impl
