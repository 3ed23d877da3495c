#pragma once
// Win32 errors and HRESULTs mapped into the framework's code space.

#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace ulo {

// A Win32 error with a framework code gets that code; any other error up to 0xFFFF becomes
// 0x80070000 | error; a value above 0xFFFF is an HRESULT (ResultFromHresult).
ResultCode ResultFromWin32Error(std::uint32_t error) noexcept;

// Success (S_OK, S_FALSE, any non-negative value) gives 0; a failure of facility 7 maps its
// Win32 error; any other failure is 0x80010100 ("Unspecified platform error").
ResultCode ResultFromHresult(std::int32_t hr) noexcept;

}  // namespace ulo
