#pragma once
// Stands in for the product's mapping between the names the kernel drivers know and the
// paths a user sees: the pre-check's files need no mapping, so each name maps to itself.

#include "compat_probe/source/counted_stub_object.h"
#include "deployment_support/host_interfaces.h"

namespace fde::tests {

inline constexpr ulo::InterfaceId kFileNameMapperBaseId = 0x32DDA863;

class FileNameMapperBase final : public CountedStubObject<deployment_support::IFileNameMapper, kFileNameMapperBaseId> {
 public:
  FileNameMapperBase() = default;

  ulo::ResultCode KernelFileName2UserFileName(const char16_t* kernelName,
                                              ulo::types::wstring_t& userName) noexcept override;
  ulo::ResultCode KernelFileName2UserFileNameByEvent(const void* event,
                                                     ulo::types::wstring_t& userName) noexcept override;
  ulo::ResultCode UserFileName2KernelFileName(const char16_t* userName,
                                              ulo::types::wstring_t& kernelName) noexcept override;
};

}  // namespace fde::tests
