#pragma once
// The decrypted authentication data of one disk, writable: policies, accounts, keys and
// the DRBG state the next save seals the data with. Changes stay in memory until a caller
// takes the raw data and stores it.

#include "auth/facade/data/readonly_sensitive_data_interface.h"

namespace fde::auth::facade {

class ISensitiveData : public IReadonlySensitiveData {
 public:
  virtual ulo::ResultCode SetDeviceSecurityPolicy(const DeviceSecurityPolicy& policy) noexcept = 0;
  virtual ulo::ResultCode DeleteAccount(const ByteVector& userId) noexcept = 0;
  virtual ulo::ResultCode UpdateAccount(const Account& account) noexcept = 0;
  virtual ulo::ResultCode AddAccount(const Account& account) noexcept = 0;
  virtual ulo::ResultCode SetDek(const DataEncryptionKey& dek) noexcept = 0;
  virtual ulo::ResultCode DeriveDrbgParams(DrbgParams& params) noexcept = 0;
  virtual ulo::ResultCode DeriveEntropy(std::uint32_t size, SecureByteVector& entropy) noexcept = 0;
  virtual ulo::ResultCode SetAccessRecoveryData(const ByteVector& data) noexcept = 0;
  virtual ulo::ResultCode SetDiskCustomData(const ByteVector& data) noexcept = 0;
  virtual ulo::ResultCode GetMinimalDrbgParams(std::uint32_t& entropySize, std::uint32_t& nonceSize,
                                               std::uint32_t& personalizationSize) noexcept = 0;
  virtual ulo::ResultCode SetDrbgParams(const DrbgParams& params) noexcept = 0;
  virtual ulo::ResultCode SetKeyRedepositionCreationData(const ByteVector& data) noexcept = 0;
  // 1 when no key was old enough to go, 0 when at least one went.
  virtual ulo::ResultCode PurgeDeletedEncryptedCredentialKeys(const DateTime& oldestDate) noexcept = 0;
};

}  // namespace fde::auth::facade
