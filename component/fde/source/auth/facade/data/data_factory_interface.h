#pragma once
// Where every data layer of one disk's authentication data starts: stored data opened as
// insensitive data, brand-new data made as innermost data, and the reformer factory.

#include <memory>

#include "auth/facade/data/innermost_data_interface.h"
#include "auth/facade/data/insensitive_data_interface.h"
#include "auth/facade/data/reformer_interfaces.h"

namespace fde::auth::facade {

class IDataFactory {
 public:
  virtual ~IDataFactory() = default;
  virtual ulo::ResultCode GetReformerFactory(std::shared_ptr<IReformerFactory>& out) noexcept = 0;
  virtual ulo::ResultCode CreateInsensitiveData(const ByteVector& rawData,
                                                std::shared_ptr<IInsensitiveData>& out) noexcept = 0;
  // Opens only what recovery needs.
  virtual ulo::ResultCode CreateInsensitiveDataForRecovery(const ByteVector& rawData,
                                                           std::shared_ptr<IInsensitiveData>& out) noexcept = 0;
  // New data for a disk: its id, the master key, one system account without credentials,
  // ephemeral data derived from `drbgParams` and an empty external key list.
  virtual ulo::ResultCode CreateInnermostData(const DiskId& diskId, const MasterKey& masterKey,
                                              const DrbgParams& drbgParams,
                                              std::shared_ptr<IInnermostData>& out) noexcept = 0;
};

}  // namespace fde::auth::facade
