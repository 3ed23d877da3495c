/*
 * Simulates ExitWindowsEx by recording a shutdown or reboot request in the machine description's
 * power section instead of acting on it, and PendingReboot reads the reboot part back. The call
 * needs a machine and the shutdown privilege enabled on the calling thread, and it reports
 * failures through SetLastError.
 */
#include "platform/power.h"

#include "platform/machine.h"
#include "platform/security.h"
#include "sim/text.h"

#include <chrono>
#include <iostream>

namespace platform {

bool ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) {
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  if (!sim::IsPrivilegeEnabledOnThread(SE_SHUTDOWN_NAME)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return false;
  }
  sim::Tree& power = sim::ChildOrCreate(machine->Tree(), "power");
  const bool reboot = (flags & EWX_REBOOT) != 0;
  // Only the flag of this request is written, so a flag from an earlier request of the other kind
  // stays set.
  sim::PutText(power, reboot ? "rebootRequested" : "shutdownRequested", "true");
  sim::PutText(power, "flags", std::to_string(flags));
  sim::PutText(power, "reason", std::to_string(reason));
  // Seconds since the Unix epoch by the system clock.
  sim::PutText(power, "requestedAt",
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()));
  if (!machine->Save()) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  std::cerr << "[simulated machine] " << (reboot ? "reboot" : "shutdown") << " requested (flags 0x"
            << std::hex << flags << ", reason 0x" << reason << std::dec << ")\n";
  return true;
}

namespace sim {

// Returns the default request when there is no machine or power section; a missing or unparsable
// rebootRequested counts as false, and flags and reason are read either way.
RebootRequest PendingReboot() {
  RebootRequest request;
  auto machine = AcquireMachine();
  if (!machine) return request;
  const Tree* power = Child(machine->Tree(), "power");
  if (power == nullptr) return request;
  request.requested = ParseBool(GetText(*power, "rebootRequested", "false")).value_or(false);
  request.flags = static_cast<std::uint32_t>(GetUnsigned(*power, "flags", 0));
  request.reason = static_cast<std::uint32_t>(GetUnsigned(*power, "reason", 0));
  return request;
}

}  // namespace sim
}  // namespace platform
