#pragma once
// Registry of the simulated machine, shaped like the Win32 registry calls. As on Windows,
// the Reg* calls return their Win32 error instead of setting the last error.
//
// Roots: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS. Names are
// case-insensitive. The registry views: this program stands for a 32-bit process on a 64-bit
// Windows (when the description says so), so without KEY_WOW64_64KEY the keys
// HKLM\SOFTWARE\... and HKCR\CLSID\... are redirected to their WOW6432Node twins.

#include "platform/access_rights.h"
#include "platform/error.h"
#include "platform/time.h"

#include <cstdint>

namespace platform {

struct RegistryKeyObject;
using HKEY = RegistryKeyObject*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});

using REGSAM = std::uint32_t;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

inline constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;


// Last-write times are not kept: the FILETIME out-parameters read zero.

Win32Error RegOpenKeyExW(HKEY key, const char16_t* sub_key, std::uint32_t options,
                         REGSAM desired, HKEY* result);
Win32Error RegCreateKeyExW(HKEY key, const char16_t* sub_key, std::uint32_t reserved,
                           const char16_t* class_name, std::uint32_t options, REGSAM desired,
                           const void* security_attributes, HKEY* result,
                           std::uint32_t* disposition);
Win32Error RegCloseKey(HKEY key);

// Buffer protocol of RegQueryValueExW: a null data pointer returns the size; a buffer that is
// too small gives ERROR_MORE_DATA with the needed size in *data_size (and the type).
Win32Error RegQueryValueExW(HKEY key, const char16_t* value_name, std::uint32_t* reserved,
                            std::uint32_t* type, std::uint8_t* data, std::uint32_t* data_size);
Win32Error RegSetValueExW(HKEY key, const char16_t* value_name, std::uint32_t reserved,
                          std::uint32_t type, const std::uint8_t* data, std::uint32_t data_size);
Win32Error RegDeleteValueW(HKEY key, const char16_t* value_name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some, as Windows does).
Win32Error RegDeleteKeyW(HKEY key, const char16_t* sub_key);
Win32Error RegDeleteKeyExW(HKEY key, const char16_t* sub_key, REGSAM view,
                           std::uint32_t reserved);
// Deletes the subkey and everything below it; a null sub_key empties the key itself.
Win32Error RegDeleteTreeW(HKEY key, const char16_t* sub_key);

// Name buffers: *name_size holds the capacity in characters including the terminator on
// entry and the length without it on success; ERROR_MORE_DATA when the name does not fit;
// ERROR_NO_MORE_ITEMS past the last entry.
Win32Error RegEnumKeyExW(HKEY key, std::uint32_t index, char16_t* name,
                         std::uint32_t* name_size, std::uint32_t* reserved, char16_t* class_name,
                         std::uint32_t* class_size, FILETIME* last_write_time);
Win32Error RegEnumValueW(HKEY key, std::uint32_t index, char16_t* value_name,
                         std::uint32_t* value_name_size, std::uint32_t* reserved,
                         std::uint32_t* type, std::uint8_t* data, std::uint32_t* data_size);
Win32Error RegQueryInfoKeyW(HKEY key, char16_t* class_name, std::uint32_t* class_size,
                            std::uint32_t* reserved, std::uint32_t* sub_keys,
                            std::uint32_t* max_sub_key_length, std::uint32_t* max_class_length,
                            std::uint32_t* values, std::uint32_t* max_value_name_length,
                            std::uint32_t* max_value_length,
                            std::uint32_t* security_descriptor_size,
                            FILETIME* last_write_time);

}  // namespace platform
