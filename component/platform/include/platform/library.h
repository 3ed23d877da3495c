#pragma once
// Library loading. A Windows library name maps to this platform's file: "dir\name.dll"
// becomes "dir/libname.so" (a name without extension gets ".dll" first, as on Windows;
// other extensions such as "libm.so.6" are kept). A relative name is looked up in the
// program's folder only, never along a search path; an absolute name is a Windows path
// that must resolve into the host root namespace.

#include <cstdint>

namespace platform {

using HMODULE = void*;
using FARPROC = void (*)();

// Missing file: ERROR_MOD_NOT_FOUND (126). A file that is not a loadable library:
// ERROR_BAD_EXE_FORMAT (193).
HMODULE LoadLibraryW(const char16_t* file_name);
// A missing export: ERROR_PROC_NOT_FOUND (127). Null `module` is the program itself.
FARPROC GetProcAddress(HMODULE module, const char* proc_name);
bool FreeLibrary(HMODULE module);

// Null name: the program's own module. Otherwise a library that is already loaded, or
// null with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(const char16_t* module_name);

// The Windows path of a module's file ("\<host path>", see path_resolver.h); null module
// is the program. When `size` is too small the path is cut to size - 1 units, terminated,
// `size` is returned and the last error is ERROR_INSUFFICIENT_BUFFER. A module file
// outside the host root cannot be named: 0 with ERROR_PATH_NOT_FOUND.
std::uint32_t GetModuleFileNameW(HMODULE module, char16_t* file_name, std::uint32_t size);

}  // namespace platform
