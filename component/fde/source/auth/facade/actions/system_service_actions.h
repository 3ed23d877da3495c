#pragma once
// The system service's actions: the disk's keys by an external key, and the password of
// an account set to the one the service was given when single sign-on allows it. Each
// call opens the stored data and hands the work to a helper made for that call.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/actions/external_key_authentication_helper.h"
#include "auth/facade/actions/password_changing_helper.h"
#include "auth/facade/interfaces/factories.h"
#include "auth/facade/interfaces/user_actions.h"

namespace fde::auth::facade {

class SystemServiceActions final : public ISystemServiceActions {
 public:
  static ulo::ResultCode Create(std::unique_ptr<SystemServiceActions>& out) noexcept;
  // Both collaborators are needed (0x80000046, nothing stored).
  ulo::ResultCode Init(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ~SystemServiceActions() override;

  ulo::ResultCode GetDekAndMkByExternalKey(const ByteVector& rawData, const Key& externalKey, DataEncryptionKey& dek,
                                           MasterKey& masterKey) noexcept override;
  // The master key is consumed once the helpers are made, whatever the outcome.
  ulo::ResultCode ResetUserPasswordIfSsoEnabledAndPasswordDifferent(const ByteVector& userId,
                                                                    const SecureText16& password, MasterKey& masterKey,
                                                                    ByteVector& rawData,
                                                                    bool& changed) noexcept override;

 private:
  ulo::ResultCode LoadInsensitiveDataAndTraceError(const ByteVector& rawData,
                                                   std::shared_ptr<IInsensitiveData>& out) noexcept;
  ulo::ResultCode PrepareExternalKeyAuthenticationStuffAndTraceError(
      std::shared_ptr<IInsensitiveData>& insensitiveData,
      std::unique_ptr<ExternalKeyAuthenticationHelper>& out) noexcept;
  ulo::ResultCode PreparePasswordChangingStuffAndTraceError(const ByteVector& userId, const SecureText16& password,
                                                            MasterKey& masterKey,
                                                            std::shared_ptr<IInsensitiveData>& insensitiveData,
                                                            std::unique_ptr<PasswordChangingHelper>& out) noexcept;

  std::shared_ptr<ISystemUtils> systemUtils_;
  std::shared_ptr<IAuthenticationFactory> authenticationFactory_;
};

struct DefaultSystemServiceActionsCreator {
  static ulo::ResultCode Create(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<ISystemServiceActions>& out) noexcept;
};

}  // namespace fde::auth::facade
