#pragma once
// System libraries that the seam itself provides instead of a file beside the program
// ("ntdll.dll"). LoadLibraryW, GetProcAddress and FreeLibrary ask here first.

#include <cstdint>
#include <string_view>

#include "platform/library.h"

namespace platform::detail {

// The module for a built-in library name (compared without case, an optional ".dll"
// and no folder), with its load count raised; null when the name is not built in.
HMODULE LoadBuiltInModule(std::u16string_view name);
bool IsBuiltInModule(HMODULE module);
// An export of a built-in module, or null with ERROR_PROC_NOT_FOUND.
FARPROC BuiltInProcAddress(HMODULE module, const char* name);
// Lowers the load count; false when the module is not built in.
bool FreeBuiltInModule(HMODULE module);

}  // namespace platform::detail
