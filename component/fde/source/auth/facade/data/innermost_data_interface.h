#pragma once
// The deepest view of one disk's authentication data: the writable sensitive data together
// with the plain external keys that open its credential keys and mandates, so accounts and
// mandates come out with their plain keys and the master key can be replaced.

#include "auth/facade/data/sensitive_data_interface.h"

namespace fde::auth::facade {

class IInnermostData : public ISensitiveData {
 public:
  using ISensitiveData::GetPrivateData;
  // Replaces the master key and rewraps every credential key and mandate under it.
  virtual ulo::ResultCode SetMasterKey(const MasterKey& key) noexcept = 0;
  // The account without any plain key material.
  virtual ulo::ResultCode GetAccountWithoutCredentialKeys(const ByteVector& userId, Account& account) noexcept = 0;
  // Records the mandates' intermediate keys and rebuilds the system account.
  virtual ulo::ResultCode SetExternalKeys(const List<Mandate>& mandates) noexcept = 0;
  // The mandates with their intermediate keys' plain material.
  virtual ulo::ResultCode GetExternalKeysEx(List<Mandate>& mandates) noexcept = 0;
  virtual ulo::ResultCode GetPrivateData(IPrivateDataReceiver<InnermostPrivateData>& receiver) noexcept = 0;
};

}  // namespace fde::auth::facade
