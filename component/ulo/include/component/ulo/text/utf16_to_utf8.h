#pragma once
// UTF-16 to UTF-8: a strict form for texts that must be exact (the report), and a
// lenient form for trace output that never fails on content.

#include <cstddef>
#include <string>

#include "component/ulo/result/result_code.h"

namespace ulo::text {

// Appends the UTF-8 form of [first, last). Stops with 0x8000004B at the first
// unpaired surrogate; what was appended before it stays.
ResultCode AppendUtf16AsUtf8(const char16_t* first, const char16_t* last, std::string& out);

// Bytes that ConvertUtf16ToUtf8Lenient needs for the whole text.
std::size_t CountUtf16AsUtf8Lenient(const char16_t* text, std::size_t count) noexcept;

// Writes into a bounded area. A high surrogate followed by a low one is paired;
// any other surrogate is written on its own as three bytes. When the next
// sequence does not fit, returns 0x80000041; `written` always holds the bytes
// written, which stay.
ResultCode ConvertUtf16ToUtf8Lenient(const char16_t* text, std::size_t count, char* area,
                                     std::size_t area_size, std::size_t& written) noexcept;

}  // namespace ulo::text
