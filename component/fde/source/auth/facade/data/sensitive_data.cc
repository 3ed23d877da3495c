/*
 * Makes SensitiveData objects. Create only allocates one. DefaultSensitiveDataCreator allocates
 * the object, moves the controller and ephemeral data into it through Init, and returns it through
 * CreateShared as a shared ISensitiveData.
 */
#include "auth/facade/data/sensitive_data.h"

#include "auth/facade/common/creator.h"

namespace fde::auth::facade {

ulo::ResultCode SensitiveData::Create(std::unique_ptr<SensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::SensitiveData::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode DefaultSensitiveDataCreator::Create(std::unique_ptr<core::SensitiveDataController>&& controller,
                                                    core::sensitive::DeviceEphemeral&& ephemeral,
                                                    const std::shared_ptr<ISystemUtils>& systemUtils,
                                                    std::shared_ptr<ISensitiveData>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultSensitiveDataCreator::Create");
  return creation::CreateShared<SensitiveData>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<SensitiveData>& object) noexcept {
        // On an allocation failure Init never runs, so the controller and ephemeral data are not
        // moved from and stay with the caller.
        if (const ulo::ResultCode rc = SensitiveData::Create(object); ulo::Failed(rc)) return rc;
        // Init always returns kNoError, so once the object exists the controller and ephemeral
        // data always end up inside it.
        return object->Init(std::move(controller), std::move(ephemeral), systemUtils);
      });
}

}  // namespace fde::auth::facade
