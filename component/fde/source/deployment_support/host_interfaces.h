#pragma once
// The two host objects deployment support is given beside the drivers subsystem: the QVIF
// filter driver's per-file protection against defragmentation, and the mapping from the
// path a user sees to the name the kernel drivers know. Deployment support calls only the
// two file operations of the first and the user-to-kernel mapping of the second.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/interface.h"
#include "component/ulo/types/string.h"

namespace fde::deployment_support {

class IFdeProtection : public ulo::IInterface {
 public:
  virtual ulo::ResultCode DisableForVolume(const char16_t* first, const char16_t* last) noexcept = 0;
  virtual ulo::ResultCode EnableForVolume(const char16_t* first, const char16_t* last) noexcept = 0;
  // The file's kernel name as the units [first, last).
  virtual ulo::ResultCode DisableForFile(const char16_t* first, const char16_t* last) noexcept = 0;
  virtual ulo::ResultCode EnableForFile(const char16_t* first, const char16_t* last) noexcept = 0;

 protected:
  ~IFdeProtection() = default;
};

class IFileNameMapper : public ulo::IInterface {
 public:
  virtual ulo::ResultCode KernelFileName2UserFileName(const char16_t* kernelName,
                                                      ulo::types::wstring_t& userName) noexcept = 0;
  virtual ulo::ResultCode KernelFileName2UserFileNameByEvent(const void* event,
                                                             ulo::types::wstring_t& userName) noexcept = 0;
  // `userName` is NUL-terminated.
  virtual ulo::ResultCode UserFileName2KernelFileName(const char16_t* userName,
                                                      ulo::types::wstring_t& kernelName) noexcept = 0;

 protected:
  ~IFileNameMapper() = default;
};

}  // namespace fde::deployment_support
