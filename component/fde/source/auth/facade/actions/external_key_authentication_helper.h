#pragma once
// One call of the system service's key retrieval: proves an external key against opened
// stored data and reads the disk's data encryption key and master key behind it.

#include <memory>

#include "auth/facade/interfaces/factories.h"
#include "auth/facade/interfaces/user_actions.h"

namespace fde::auth::facade {

class ExternalKeyAuthenticationHelper {
 public:
  ExternalKeyAuthenticationHelper(std::shared_ptr<IInsensitiveData>&& insensitiveData,
                                  const std::shared_ptr<IAuthenticationFactory>& authenticationFactory) noexcept
      : insensitiveData_(std::move(insensitiveData)), authenticationFactory_(authenticationFactory) {}
  ~ExternalKeyAuthenticationHelper();

  // The data encryption key is written before the master key is read; when that read
  // fails, the key's material does not stay behind in the output.
  ulo::ResultCode AuthenticateByExternalKeyAndGetDekAndMkAndTraceError(const Key& externalKey, DataEncryptionKey& dek,
                                                                       MasterKey& masterKey) noexcept;

 private:
  std::shared_ptr<IInsensitiveData> insensitiveData_;
  std::shared_ptr<IAuthenticationFactory> authenticationFactory_;
};

}  // namespace fde::auth::facade
