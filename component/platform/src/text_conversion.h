#pragma once
// UTF-16 <-> UTF-8 for the seam's boundary with the host (file names, environment,
// library paths). Unpaired surrogates are refused rather than replaced, so that two
// different UTF-16 names never map to one host name.

#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// Windows compares names (files, environment variables, mutexes) without regard to case;
// the seam folds ASCII only, which is what the names it meets need.
char16_t AsciiUpper(char16_t c) noexcept;
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace platform::detail
