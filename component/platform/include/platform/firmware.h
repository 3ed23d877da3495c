#pragma once
// Firmware of the simulated machine: its type and, on UEFI, its variables ("firmware" section:
// type "uefi" or "bios", variables by name and vendor GUID with attributes and hex data).
// Every variable call needs SeSystemEnvironmentPrivilege enabled on the calling thread
// (ERROR_PRIVILEGE_NOT_HELD otherwise); on a BIOS machine they fail with ERROR_INVALID_FUNCTION.

#include "platform/error.h"

#include <cstdint>

namespace platform {

enum FIRMWARE_TYPE : std::uint32_t {
  FirmwareTypeUnknown = 0,
  FirmwareTypeBios = 1,
  FirmwareTypeUefi = 2,
};
bool GetFirmwareType(FIRMWARE_TYPE* type);

inline constexpr std::uint32_t VARIABLE_ATTRIBUTE_NON_VOLATILE = 0x1;
inline constexpr std::uint32_t VARIABLE_ATTRIBUTE_BOOTSERVICE_ACCESS = 0x2;
inline constexpr std::uint32_t VARIABLE_ATTRIBUTE_RUNTIME_ACCESS = 0x4;

// The vendor GUID is given as text "{XXXXXXXX-...}". Returns the variable's size, or 0 with the
// last error: ERROR_ENVVAR_NOT_FOUND for a missing variable, ERROR_INSUFFICIENT_BUFFER when the
// buffer is smaller than the variable.
std::uint32_t GetFirmwareEnvironmentVariableW(const char16_t* name, const char16_t* guid,
                                              void* buffer, std::uint32_t size);
std::uint32_t GetFirmwareEnvironmentVariableExW(const char16_t* name, const char16_t* guid,
                                                void* buffer, std::uint32_t size,
                                                std::uint32_t* attributes);
// Size 0 deletes the variable (ERROR_ENVVAR_NOT_FOUND when there is none). The plain call
// writes with non-volatile, boot-service and runtime access.
bool SetFirmwareEnvironmentVariableW(const char16_t* name, const char16_t* guid, const void* value,
                                     std::uint32_t size);
bool SetFirmwareEnvironmentVariableExW(const char16_t* name, const char16_t* guid,
                                       const void* value, std::uint32_t size,
                                       std::uint32_t attributes);

}  // namespace platform
