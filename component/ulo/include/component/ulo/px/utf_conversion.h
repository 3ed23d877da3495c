#pragma once
// Strict conversions between UTF-16 and UTF-8 into the portable strings. The
// first bad input or failed append is returned; what was appended before stays.

#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"

namespace ulo::text {

// 0, 0x8000004B for an unpaired surrogate, or the string's own failure.
ResultCode AppendUtf16AsUtf8(const char16_t* first, const char16_t* last, ulo_px::string8_t& out) noexcept;

// 0, 0x8000004B for malformed UTF-8, an encoded surrogate or a value above
// 0x10FFFF, or the string's own failure.
ResultCode AppendUtf8AsUtf16(const char* first, const char* last, ulo_px::string16_t& out) noexcept;

}  // namespace ulo::text
