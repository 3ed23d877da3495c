#pragma once
// 8-bit text of the runtime library into the framework string. The system never
// changes the locale, so the "C" locale is in force: every byte becomes the one
// unit of the same value (0x80-0xFF become U+0080-U+00FF, a NUL byte a 0 unit).

#include <string>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace ulo::text {

// Replaces the contents of `out`; 0, or 0x80000041 when the string cannot grow
// (it is then unchanged).
ResultCode NarrowToUtf16(const char* first, const char* last, types::wstring_t& out) noexcept;

// The same for a NUL-terminated text; a null pointer gives the empty text.
ResultCode NarrowToUtf16(const char* text, types::wstring_t& out) noexcept;

// Throwing form for exception texts and options: std::bad_alloc when memory
// runs out, std::bad_cast for any other failure.
types::wstring_t NarrowToUtf16String(const char* text);

// A framework string with the same UTF-16 units.
types::wstring_t FromStdWString(const std::u16string& text);

}  // namespace ulo::text
