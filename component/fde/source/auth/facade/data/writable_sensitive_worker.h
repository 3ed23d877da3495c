#pragma once
// Changes one controller's decrypted device. Account edits are built and checked apart and
// enter the account list last, so a failed edit changes nothing.

#include "auth/facade/data/readonly_sensitive_worker.h"

namespace fde::auth::facade::impl {

namespace local {
// The uniqueness rules of the account list for `candidate`: a user account with a sid whose
// login, credential ids and encrypted key ids no account with another sid uses.
ulo::ResultCode CheckConditions(const List<core::sensitive::Account>& accounts,
                                const core::sensitive::Account& candidate) noexcept;
}  // namespace local

class WritableSensitiveData : public ReadonlySensitiveData {
 public:
  explicit WritableSensitiveData(core::SensitiveDataController& controller) noexcept
      : ReadonlySensitiveData(controller), controller_(controller) {}

  // All four counts are converted before any is stored.
  ulo::ResultCode SetDeviceSecurityPolicy(const DeviceSecurityPolicy& policy) noexcept;
  ulo::ResultCode DeleteAccount(const ByteVector& userId) noexcept;
  ulo::ResultCode AddAccount(const Account& account) noexcept;
  ulo::ResultCode UpdateAccount(const Account& account) noexcept;
  ulo::ResultCode PurgeDeletedEncryptedCredentialKeys(const DateTime& oldestDate) noexcept;
  ulo::ResultCode SetExternalKeys(const List<Mandate>& mandates) noexcept;
  // 64 bytes of material; the id may be empty.
  ulo::ResultCode SetDek(const DataEncryptionKey& dek) noexcept;
  ulo::ResultCode SetAccessRecoveryData(const ByteVector& data) noexcept;
  ulo::ResultCode SetCustomData(const ByteVector& data) noexcept;
  ulo::ResultCode SetKeyRedepositionCreationData(const ByteVector& data) noexcept;
  ulo::ResultCode SetDiskId(const DiskId& id) noexcept;

 private:
  core::SensitiveDataController& controller_;
};

}  // namespace fde::auth::facade::impl
