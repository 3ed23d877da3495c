#pragma once
// Booting a simulated machine after a reboot request, as the machine booter tool does: the
// request is cleared, the pre-boot environment's stand-in runs, then each RunOnce entry of
// HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce (64-bit view, then the WOW6432Node
// view) runs in order, deleted first as Windows does at logon ("!" entries after they ran).
// Entries are command lines of host programs: a quoted program path and arguments, split by
// the Windows command-line rules and started directly (fork/exec, no shell), each with
// COMPAT_PROBE_MACHINE naming the machine folder, one after the other.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::sim {

struct BootEntryRun {
  std::string value_name;
  std::string command_line;
  std::vector<std::string> arguments;
  int exit_code = -1;     // -1 when it could not be started or did not exit normally
  std::string error;      // why it could not be started
};

struct BootReport {
  std::string error;  // empty when the machine booted
  bool reboot_was_requested = false;
  std::string preboot;  // what the pre-boot stand-in reported
  // The firmware found nothing to start: Windows never ran, so neither did any RunOnce entry.
  bool no_operating_system = false;
  std::vector<BootEntryRun> entries;
  bool reboot_requested_again = false;  // by one of the entries
};

// Splits a command line as CommandLineToArgvW does (quotes, backslashes before quotes).
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// The pre-boot environment's stand-in, registered by the machine booter (the platform knows
// nothing of the disk-encryption stack that it needs). It runs with the machine loaded and
// returns one line saying what the firmware and the pre-boot did, and whether Windows starts
// after it; none registered: nothing runs before Windows. Windows starts only when the
// stand-in says so; when it could not read the machine it says why in `error`, and the boot
// fails with that error before anything runs.
struct PreBootOutcome {
  std::string summary;
  bool windows_starts = false;
  std::string error;
};
using PreBootCallback = std::function<PreBootOutcome(const std::filesystem::path& machine_folder)>;
void SetPreBootCallback(PreBootCallback callback);
PreBootOutcome RunPreBootEnvironment(const std::filesystem::path& machine_folder);

// Loads the machine folder (it stays loaded in this process afterwards) and boots it. The
// booting process never takes a power cut meant for the programs it starts.
BootReport BootMachine(const std::filesystem::path& machine_folder);

}  // namespace platform::sim
