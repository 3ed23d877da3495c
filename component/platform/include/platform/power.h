#pragma once
// Reboot of the simulated machine: the request is recorded in the description ("power":
// rebootRequested, flags, reason, requestedAt) and the call succeeds; the program then ends
// itself as it would on Windows. The machine booter (tools/machine_booter) carries it out.

#include "platform/error.h"

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t EWX_LOGOFF = 0x0;
inline constexpr std::uint32_t EWX_SHUTDOWN = 0x1;
inline constexpr std::uint32_t EWX_REBOOT = 0x2;
inline constexpr std::uint32_t EWX_FORCE = 0x4;
inline constexpr std::uint32_t EWX_POWEROFF = 0x8;
inline constexpr std::uint32_t EWX_FORCEIFHUNG = 0x10;

inline constexpr std::uint32_t SHTDN_REASON_MAJOR_APPLICATION = 0x00040000;
inline constexpr std::uint32_t SHTDN_REASON_MINOR_INSTALLATION = 0x00000002;
inline constexpr std::uint32_t SHTDN_REASON_FLAG_PLANNED = 0x80000000;

// Needs SeShutdownPrivilege enabled on the calling thread (ERROR_PRIVILEGE_NOT_HELD).
bool ExitWindowsEx(std::uint32_t flags, std::uint32_t reason);

}  // namespace platform

namespace platform::sim {
struct RebootRequest {
  bool requested = false;
  std::uint32_t flags = 0;
  std::uint32_t reason = 0;
};
RebootRequest PendingReboot();
}  // namespace platform::sim
