#pragma once
// The process environment with UTF-16 names and values. Names are compared without
// case (ASCII), as on Windows. The seam keeps its own copy, filled from the host
// environment at first use; changes stay inside the process.

#include <cstdint>

namespace platform {

// Buffer protocol: the length without terminator when it fits in `size` units, else the
// size needed including the terminator. A missing variable returns 0 with
// ERROR_ENVVAR_NOT_FOUND.
std::uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, std::uint32_t size);
// A null value removes the variable. Names that are empty or hold '=' after the first
// unit fail with ERROR_INVALID_PARAMETER.
bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value);
// Replaces every %NAME% of a known variable; unknown names stay as written. Returns the
// size of the result in units including the terminator; the result is written only when
// it fits in `size`.
std::uint32_t ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination,
                                        std::uint32_t size);

}  // namespace platform
