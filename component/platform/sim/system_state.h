#pragma once
// Readers of the "system" and "security" sections shared by the facilities.

#include "platform/machine.h"

#include <string>
#include <vector>

namespace platform::sim {

// True when the program stands for a 32-bit process on 64-bit Windows (registry views,
// GetSystemInfo versus GetNativeSystemInfo).
bool IsWow64Process(const Description& description);
bool IsAdministrator(const Description& description);
std::string ComputerName(const Description& description);
std::string WindowsDirectory(const Description& description);

// Files that exist on the simulated machine (Windows paths); the storage side will answer
// this from the disk images later.
bool MachineFileExists(const Description& description, const std::string& windows_path);

}  // namespace platform::sim
