#pragma once
// Filling the portable UTF-16 strings of the settings from counted or NUL-terminated text.

#include <cstddef>

#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

// Replaces `out` with [text, text + count); `out` is unchanged on failure (0x80000041).
ulo::ResultCode AssignUtf16(ulo_px::string16_t& out, const char16_t* text, std::size_t count) noexcept;
// The same for a NUL-terminated text (null is the empty text).
ulo::ResultCode AssignUtf16(ulo_px::string16_t& out, const char16_t* text) noexcept;
// Replaces a framework string; 0x80000041 when it cannot grow (it is then unchanged).
ulo::ResultCode AssignUtf16(ulo::types::wstring_t& out, const char16_t* text, std::size_t count) noexcept;

}  // namespace fde::boot
