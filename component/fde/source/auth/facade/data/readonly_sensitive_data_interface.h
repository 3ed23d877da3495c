#pragma once
// The decrypted authentication data of one disk, read-only: what the insensitive data
// answers, and the accounts, keys and policies behind the master key.

#include "auth/facade/data/insensitive_data_interface.h"

namespace fde::auth::facade {

class IReadonlySensitiveData : public IInsensitiveData {
 public:
  using IInsensitiveData::GetPrivateData;
  virtual ulo::ResultCode GetDeviceSecurityPolicy(DeviceSecurityPolicy& policy) noexcept = 0;
  virtual ulo::ResultCode GetExternalKeys(List<Mandate>& mandates) noexcept = 0;
  virtual ulo::ResultCode GetAccountIdentifiers(List<ByteVector>& ids) noexcept = 0;
  virtual ulo::ResultCode GetAccount(const ByteVector& userId, Account& account) noexcept = 0;
  virtual ulo::ResultCode GetDek(DataEncryptionKey& dek) noexcept = 0;
  virtual ulo::ResultCode GetMasterKey(MasterKey& key) noexcept = 0;
  virtual ulo::ResultCode GetKeyRedepositionCreationData(ByteVector& data) noexcept = 0;
  // Each id once, in the order first met: user accounts, then mandates.
  virtual ulo::ResultCode GetInvolvedEncryptionKeyIds(List<ByteVector>& ids) noexcept = 0;
  virtual ulo::ResultCode IsWriteSupported(bool& supported) noexcept = 0;
  virtual ulo::ResultCode GetPrivateData(IPrivateDataReceiver<SensitivePrivateData>& receiver) noexcept = 0;
};

}  // namespace fde::auth::facade
