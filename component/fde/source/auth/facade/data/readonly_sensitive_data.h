/*
 * Declares the read-only sensitive data object and its creator. The object adds only a constructor
 * and Create, and all of its queries come from the SensitiveDataObject base.
 */
#pragma once
// Read-only sensitive data: the decrypted data of one disk as LoadOnly leaves it.

#include "auth/facade/data/readonly_sensitive_data_interface.h"
#include "auth/facade/data/sensitive_data_object.h"

namespace fde::auth::facade {

// The constructor hands the base its fully qualified class name.
class ReadonlySensitiveData final : public SensitiveDataObject<IReadonlySensitiveData> {
 public:
  ReadonlySensitiveData() noexcept : SensitiveDataObject("fde::auth::facade::ReadonlySensitiveData") {}
  static ulo::ResultCode Create(std::unique_ptr<ReadonlySensitiveData>& out) noexcept;
};

class DefaultReadonlySensitiveDataCreator {
 public:
  static ulo::ResultCode Create(std::unique_ptr<core::SensitiveDataController>&& controller,
                                core::sensitive::DeviceEphemeral&& ephemeral,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IReadonlySensitiveData>& out) noexcept;
};

}  // namespace fde::auth::facade
