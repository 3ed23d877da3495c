#pragma once
// Mandates: a disk's intermediate key wrapped under an external key, so that the holder of
// that key reaches the disk's keys without a user credential.

#include <memory>

#include "auth/facade/interfaces/action_helpers.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

using AuthenticationFactoryPtr = std::shared_ptr<IAuthenticationFactory>;

class MandateHelper final : public IMandateHelper {
 public:
  static ulo::ResultCode Create(std::unique_ptr<MandateHelper>& out) noexcept;
  // 0x80000046 for an empty factory, nothing stored.
  ulo::ResultCode Init(const AuthenticationFactoryPtr& authenticationFactory) noexcept;
  ~MandateHelper() override;

  // 0x8000006A before Init. The output and the DRBG parameters change only on success.
  ulo::ResultCode CreateByExternalKey(const IntermediateKey& intermediateKey, const Key& externalKey,
                                      DrbgParams& params, Mandate& out) noexcept override;

 private:
  AuthenticationFactoryPtr authenticationFactory_;
};

struct DefaultMandateHelperCreator {
  static ulo::ResultCode Create(const AuthenticationFactoryPtr& authenticationFactory,
                                std::shared_ptr<IMandateHelper>& out) noexcept;
};

}  // namespace fde::auth::facade
