/*
 * Makes the read-only sensitive data object. Create only allocates it. The creator runs Create and
 * then Init inside CreateShared's callback, and Init takes over the controller, the ephemeral data
 * and the system utils.
 */
#include "auth/facade/data/readonly_sensitive_data.h"

#include "auth/facade/common/creator.h"

namespace fde::auth::facade {

ulo::ResultCode ReadonlySensitiveData::Create(std::unique_ptr<ReadonlySensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::ReadonlySensitiveData::Create");
  return creation::Allocate(fn, out);
}

// The controller and the ephemeral data are moved into Init only when the callback reaches that
// call. A failed Create returns before Init, so neither is moved then.
ulo::ResultCode DefaultReadonlySensitiveDataCreator::Create(std::unique_ptr<core::SensitiveDataController>&& controller,
                                                            core::sensitive::DeviceEphemeral&& ephemeral,
                                                            const std::shared_ptr<ISystemUtils>& systemUtils,
                                                            std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultReadonlySensitiveDataCreator::Create");
  return creation::CreateShared<ReadonlySensitiveData>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<ReadonlySensitiveData>& object) noexcept {
        if (const ulo::ResultCode rc = ReadonlySensitiveData::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(std::move(controller), std::move(ephemeral), systemUtils);
      });
}

}  // namespace fde::auth::facade
