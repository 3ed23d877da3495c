#include "auth/facade/factories/pending_creators.h"

#include "auth/facade/common/creator.h"

namespace fde::auth::facade {

ulo::ResultCode DefaultDataFactoryCreator::Create(const std::shared_ptr<ISystemUtils>&,
                                                  std::shared_ptr<IDataFactory>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultDataFactoryCreator::Create", out);
}

ulo::ResultCode DefaultAccessRecoveryDataGeneratorCreator::Create(
    const DrbgParams&, std::shared_ptr<IAccessRecoveryDataGenerator>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultAccessRecoveryDataGeneratorCreator::Create", out);
}

ulo::ResultCode DefaultAccessRecoveryServerCreator::Create(std::shared_ptr<IAccessRecoveryServer>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultAccessRecoveryServerCreator::Create", out);
}

ulo::ResultCode DefaultAccessRecoveryClientCreator::Create(const DiskId&, const ByteVector&, const DrbgParams&,
                                                           std::shared_ptr<IAccessRecoveryClient>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultAccessRecoveryClientCreator::Create", out);
}

ulo::ResultCode DefaultAccessRecoveryMessageConverterCreator::Create(
    std::shared_ptr<IAccessRecoveryMessageConverter>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultAccessRecoveryMessageConverterCreator::Create", out);
}

}  // namespace fde::auth::facade
