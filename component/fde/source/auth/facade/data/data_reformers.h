#pragma once
// The reformers of the two upper layers: read-only sensitive data into writable data (with
// freshly derived ephemeral data), and writable or innermost data into innermost data (with
// a copy of the source's ephemeral data and the merged external keys). Both work on deep
// copies, so the source stays usable and unchanged.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/data/reformer_interfaces.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

class SensitiveDataReformer final : public ISensitiveDataReformer {
 public:
  static ulo::ResultCode Create(std::unique_ptr<SensitiveDataReformer>& out) noexcept;
  // Takes the transform data over; checks nothing.
  ulo::ResultCode Init(SecureByteVector&& transformData, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode Reform(IReadonlySensitiveData& source, std::shared_ptr<ISensitiveData>& out) noexcept override;

 private:
  SecureByteVector transformData_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

class InnermostDataReformer final : public IInnermostDataReformer {
 public:
  static ulo::ResultCode Create(std::unique_ptr<InnermostDataReformer>& out) noexcept;
  // Copies the keys; 0x80000046 for a null system utils pointer, the keys unchanged.
  ulo::ResultCode Init(const List<Key>& keys, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ulo::ResultCode Reform(IInnermostData& source, std::shared_ptr<IInnermostData>& out) noexcept override;
  ulo::ResultCode Reform(ISensitiveData& source, std::shared_ptr<IInnermostData>& out) noexcept override;

 private:
  ulo::ResultCode Build(ulo::trace::Operation& op, const SensitivePrivateData& source, const List<Key>* sourceKeys,
                        std::shared_ptr<IInnermostData>& out) noexcept;

  List<Key> keys_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

class DefaultSensitiveDataReformerCreator {
 public:
  static ulo::ResultCode Create(SecureByteVector&& transformData, const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<ISensitiveDataReformer>& out) noexcept;
};

class DefaultInnermostDataReformerCreator {
 public:
  static ulo::ResultCode Create(const List<Key>& keys, const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IInnermostDataReformer>& out) noexcept;
};

namespace impl {
// Appends a deep copy of each key of `source` that `target` does not hold yet (equal in id,
// material, both times, redeposition and custom data); duplicates within `source` go too.
ulo::ResultCode MergeKeys(const List<Key>& source, List<Key>& target) noexcept;
}  // namespace impl

}  // namespace fde::auth::facade
