#pragma once
// The folder of the running program, where its companion files lie.

#include <cstddef>
#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

// The folder without a trailing separator, except for a drive root ("C:\"). Fails with the
// mapped Win32 error when the module's path cannot be had, also when it is longer than the
// largest buffer tried (4160 units); `directory` is then unchanged.
ulo::ResultCode GetModuleDirectory(ulo::types::wstring_t& directory) noexcept;

// GetModuleFileNameW of the running program, as GetModuleDirectory asks it; tests give
// their own.
using ModuleFileNameQuery = std::uint32_t (*)(char16_t* buffer, std::uint32_t size);
ulo::ResultCode GetModuleDirectory(ulo::types::wstring_t& directory, ModuleFileNameQuery query) noexcept;

// The parent of a path as GetModuleDirectory takes it: everything before the last '\' or
// '/' (a path without one keeps a leading "X:", else becomes empty), with a trailing
// separator removed unless it follows ':'.
ulo::types::wstring_t ParentOfModulePath(const char16_t* path, std::size_t length);

}  // namespace fde::boot
