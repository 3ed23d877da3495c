#pragma once
// Creators of the products of the data layers and of access recovery, which the
// authentication factory hands out. Until those layers are built, each refuses with
// 0x80000043 "Not implemented" and leaves its output empty; the layers replace this file.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

struct DefaultDataFactoryCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IDataFactory>& out) noexcept;
};

struct DefaultAccessRecoveryDataGeneratorCreator {
  static ulo::ResultCode Create(const DrbgParams& params, std::shared_ptr<IAccessRecoveryDataGenerator>& out) noexcept;
};

struct DefaultAccessRecoveryServerCreator {
  static ulo::ResultCode Create(std::shared_ptr<IAccessRecoveryServer>& out) noexcept;
};

struct DefaultAccessRecoveryClientCreator {
  static ulo::ResultCode Create(const DiskId& diskId, const ByteVector& clientData, const DrbgParams& params,
                                std::shared_ptr<IAccessRecoveryClient>& out) noexcept;
};

struct DefaultAccessRecoveryMessageConverterCreator {
  static ulo::ResultCode Create(std::shared_ptr<IAccessRecoveryMessageConverter>& out) noexcept;
};

}  // namespace fde::auth::facade
