#pragma once
// Recovery: stored authentication data opened with the recovery form of the insensitive
// data, then the master key (serialized) or a login name with its password proven. A new
// object per request; only its creator makes it, always initialised.

#include <memory>

#include "auth/facade/interfaces/action_helpers.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

using AuthenticationFactoryPtr = std::shared_ptr<IAuthenticationFactory>;

class RecoveryActions final : public IRecoveryActions {
 public:
  static ulo::ResultCode Create(std::unique_ptr<RecoveryActions>& out) noexcept;
  // 0x80000046 for an empty factory, nothing stored.
  ulo::ResultCode Init(const AuthenticationFactoryPtr& authenticationFactory) noexcept;
  ~RecoveryActions() override;

  ulo::ResultCode Prepare(const ByteVector& rawData, std::shared_ptr<IInsensitiveData>& out) noexcept override;
  ulo::ResultCode AuthenticateByMasterKeyMaterial(IInsensitiveData& data, ByteView serializedMaterial,
                                                  std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;
  ulo::ResultCode AuthenticateByPassword(IInsensitiveData& data, const ulo_px::string16_t& loginName,
                                         const core::SecureText16& password,
                                         std::shared_ptr<IReadonlySensitiveData>& out) noexcept override;

 private:
  AuthenticationFactoryPtr authenticationFactory_;
};

struct DefaultRecoveryActionsCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                std::shared_ptr<IRecoveryActions>& out) noexcept;
};

}  // namespace fde::auth::facade
