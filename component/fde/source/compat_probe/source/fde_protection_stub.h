#pragma once
// Stands in for the filter driver's per-volume and per-file protection: the pre-check
// changes nothing on the machine, so every call only checks its name and traces it.

#include "compat_probe/source/counted_stub_object.h"
#include "deployment_support/host_interfaces.h"

namespace fde::tests {

inline constexpr ulo::InterfaceId kFdeProtectionBaseId = 0x1FBBA1FB;

class FdeProtectionBase final : public CountedStubObject<deployment_support::IFdeProtection, kFdeProtectionBaseId> {
 public:
  FdeProtectionBase() = default;

  ulo::ResultCode DisableForVolume(const char16_t* first, const char16_t* last) noexcept override;
  ulo::ResultCode EnableForVolume(const char16_t* first, const char16_t* last) noexcept override;
  ulo::ResultCode DisableForFile(const char16_t* first, const char16_t* last) noexcept override;
  ulo::ResultCode EnableForFile(const char16_t* first, const char16_t* last) noexcept override;
};

}  // namespace fde::tests
