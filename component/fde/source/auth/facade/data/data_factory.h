#pragma once
// The data factory: stored data opened as insensitive data, normally or for recovery;
// brand-new innermost data for a disk; the reformer factory.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/data/data_factory_interface.h"

namespace fde::auth::facade {

class DataFactory final : public IDataFactory {
 public:
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::unique_ptr<DataFactory>& out) noexcept;

  ulo::ResultCode GetReformerFactory(std::shared_ptr<IReformerFactory>& out) noexcept override;
  ulo::ResultCode CreateInsensitiveData(const ByteVector& rawData,
                                        std::shared_ptr<IInsensitiveData>& out) noexcept override;
  ulo::ResultCode CreateInsensitiveDataForRecovery(const ByteVector& rawData,
                                                   std::shared_ptr<IInsensitiveData>& out) noexcept override;
  ulo::ResultCode CreateInnermostData(const DiskId& diskId, const MasterKey& masterKey, const DrbgParams& drbgParams,
                                      std::shared_ptr<IInnermostData>& out) noexcept override;

 private:
  std::shared_ptr<ISystemUtils> systemUtils_;
};

// The creator the authentication factory makes its one data factory with.
struct DefaultDataFactoryCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IDataFactory>& out) noexcept;
};

}  // namespace fde::auth::facade
