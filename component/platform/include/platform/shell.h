#pragma once
// Shell services of the simulated machine: known folders, the file search path and opening a
// file with its default viewer (recorded in the machine folder's ui.log and printed).

#include "platform/com.h"
#include "platform/error.h"

#include <cstdint>

namespace platform {

// {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}
inline constexpr GUID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

// *path is allocated with CoTaskMemAlloc; the caller frees it with CoTaskMemFree (also on
// failure, where it is null). Unknown folder: E_INVALIDARG.
HResult SHGetKnownFolderPath(const GUID& folder_id, std::uint32_t flags, const void* token,
                             char16_t** path);

// Searches the machine's search path ("system.searchPath") for a file listed as existing
// ("system.files"); a name with a folder is checked as given. Returns the length without
// terminator, or the size needed with terminator when the buffer is too small; 0 with
// ERROR_FILE_NOT_FOUND when it is nowhere.
std::uint32_t SearchPathW(const char16_t* path, const char16_t* file_name, const char16_t* extension,
                          std::uint32_t buffer_length, char16_t* buffer, char16_t** file_part);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr std::intptr_t SE_ERR_FNF = 2;

// Returns a value above 32 on success. A relative or host path is resolved against the current
// directory of the host; the file must exist (SE_ERR_FNF otherwise).
std::intptr_t ShellExecuteW(const void* window, const char16_t* operation, const char16_t* file,
                            const char16_t* parameters, const char16_t* directory, int show);

}  // namespace platform
