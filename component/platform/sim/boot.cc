/*
 * Boots a simulated machine kept in a folder and runs its RunOnce programs as host processes.
 * BootMachine loads the machine, clears the pending reboot flag and stamps the boot time. It then
 * lets an optional pre-boot callback decide whether Windows starts, and takes one snapshot of the
 * RunOnce values from both registry views to run in order. Around every program the machine is
 * reloaded from disk, and it is unloaded before the fork; the child learns the folder through
 * kMachineEnvironmentVariable. SplitCommandLine turns each stored command into argv using Windows
 * quoting rules.
 */
#include "platform/path_resolver.h"
#include "platform/boot.h"

#include "platform/machine.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "sim/storage/power_cut.h"
#include "sim/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::sim {
namespace {

constexpr const char16_t* kRunOnceKeys[] = {
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce"};

struct Entry {
  // Points into kRunOnceKeys, which has static lifetime; RemoveEntry reopens this key to delete
  // the value.
  const char16_t* key;
  std::u16string name;
  std::u16string command;
};

// Collects each REG_SZ or REG_EXPAND_SZ value from every RunOnce key that opens, in enumeration
// order. A key that cannot be opened is skipped.
std::vector<Entry> ListRunOnce() {
  std::vector<Entry> entries;
  for (const char16_t* key_path : kRunOnceKeys) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
      continue;
    }
    for (std::uint32_t index = 0;; ++index) {
      char16_t name[16384];
      std::uint32_t name_size = 16384;
      std::uint32_t type = 0;
      std::uint32_t data_size = 0;
      // This first call asks only for the name, type and data size. Any failure, including
      // stepping past the last value, ends the walk of this key.
      if (RegEnumValueW(key, index, name, &name_size, nullptr, &type, nullptr, &data_size) != ERROR_SUCCESS) {
        break;
      }
      if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
      // The two extra zeroed bytes make sure a string stored without its terminator still ends in
      // a NUL pair.
      std::vector<std::uint8_t> data(data_size + 2, 0);
      std::uint32_t size = data_size;
      if (RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) continue;
      std::u16string command;
      // Decodes little-endian UTF-16 pair by pair and stops at the first NUL; an odd trailing byte
      // is ignored. Example: bytes 61 00 62 00 00 00 give u"ab".
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        command += c;
      }
      // name_size now holds the length RegEnumValueW wrote, so only the name is copied and not the
      // rest of the buffer.
      entries.push_back(Entry{key_path, std::u16string(name, name_size), command});
    }
    RegCloseKey(key);
  }
  return entries;
}

// Deletes the value if it is still there with the same command; false when it is gone.
bool RemoveEntry(const Entry& entry) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                    &key) != ERROR_SUCCESS) {
    return false;
  }
  // Returns true only when this call deleted the value. A value that is already gone makes the
  // delete fail, and BootMachine then skips the entry.
  const bool deleted = RegDeleteValueW(key, entry.name.c_str()) == ERROR_SUCCESS;
  RegCloseKey(key);
  return deleted;
}

// Programs register themselves by their Windows path; one in the host root's namespace
// ("\work\...\compat_probe") starts from the matching host path.
std::string ProgramHostPath(const std::string& program) {
  // Only a single leading backslash qualifies; paths starting with two backslashes, drive paths
  // and bare names come back unchanged. Example: host root "/srv/m/" and "\work\a\tool" give
  // "/srv/m/work/a/tool".
  if (program.size() < 2 || program[0] != '\\' || program[1] == '\\') return program;
  std::string host = GetHostRoot();
  while (!host.empty() && host.back() == '/') host.pop_back();
  std::string rest = program;
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return host + rest;
}

void Run(const std::filesystem::path& folder, BootEntryRun& run) {
  if (run.arguments.empty()) {
    run.error = "empty command line";
    return;
  }
  // The path is rewritten before argv is built, because argv holds pointers into these strings.
  // Changing run.arguments after this point would leave those pointers dangling.
  run.arguments[0] = ProgramHostPath(run.arguments[0]);
  std::vector<char*> argv;
  for (auto& argument : run.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Converted before the fork, so the child only has to call setenv and exec.
  const std::string machine = folder.string();
  const pid_t child = ::fork();
  if (child < 0) {
    run.error = std::string("fork failed: ") + std::strerror(errno);
    return;
  }
  if (child == 0) {
    ::setenv(kMachineEnvironmentVariable, machine.c_str(), 1);
    // A name that contains a slash is run as given; a bare name is looked up on PATH.
    if (run.arguments[0].find('/') != std::string::npos) {
      ::execv(argv[0], argv.data());
    } else {
      ::execvp(argv[0], argv.data());
    }
    // This is reached only when exec fails. The parent reads 127 as "could not start".
    _exit(127);
  }
  int status = 0;
  // Retries the wait when a signal interrupts it.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit sets exit_code; a child killed by a signal leaves both exit_code and error
  // untouched. A program that itself exits with 127 is also reported as not started.
  if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
    if (run.exit_code == 127) run.error = "could not start " + run.arguments[0];
  }
}

// Returns the current UTC time in the CIM datetime layout with zero microseconds and zero offset,
// e.g. 20240115000000.000000+000. Its 25 characters fit the 32-byte buffer.
std::string CimNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d%H%M%S.000000+000", &utc);
  return text;
}

// The reboot happened: clear the request and move the last boot time.
std::string ClearRebootRequest(bool& was_requested) {
  auto machine = AcquireMachine();
  if (!machine) return "machine not loaded";
  Tree& power = ChildOrCreate(machine->Tree(), "power");
  // The old flag is read before it is reset; a missing or unparsable value counts as false.
  was_requested = ParseBool(GetText(power, "rebootRequested", "false")).value_or(false);
  PutText(power, "rebootRequested", "false");
  power.erase("flags");
  power.erase("reason");
  power.erase("requestedAt");
  // Walks wmi/namespaces/ROOT\CIMV2/classes/Win32_OperatingSystem/instances/properties down to
  // LastBootUpTime, the layout WriteDefaultSystemDescription builds. If any level is missing,
  // nothing is stamped and no error is reported.
  if (Tree* wmi = Child(machine->Tree(), "wmi")) {
    if (Tree* namespaces = Child(*wmi, "namespaces")) {
      if (Tree* cimv2 = FindNamed(*namespaces, "ROOT\\CIMV2")) {
        if (Tree* classes = Child(*cimv2, "classes")) {
          if (Tree* os = FindNamed(*classes, "Win32_OperatingSystem")) {
            if (Tree* instances = Child(*os, "instances")) {
              for (auto& [k, instance] : *instances) {
                if (Tree* properties = Child(instance, "properties")) {
                  if (Tree* boot = FindNamed(*properties, "LastBootUpTime")) PutText(*boot, "value", CimNow());
                }
              }
            }
          }
        }
      }
    }
  }
  std::string error;
  // The cleared request and the new boot time reach disk here. The returned text is empty on
  // success.
  machine->Save(&error);
  return error;
}

}  // namespace

// Spaces or tabs outside quotes separate arguments, and quotes toggle quoting and are dropped.
// Backslashes are literal unless a quote follows them. A quoted empty pair "" still yields one
// empty argument, because it sets in_argument.
std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < command_line.size()) {
    const char c = command_line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) arguments.push_back(current);
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t backslashes = 0;
      while (i < command_line.size() && command_line[i] == '\\') ++backslashes, ++i;
      // 2n backslashes before a quote give n backslashes and leave the quote to toggle quoting.
      // 2n+1 backslashes give n backslashes and a literal quote. Example: a\\"b c" d gives a\b c
      // and d.
      if (i < command_line.size() && command_line[i] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < command_line.size() && command_line[i + 1] == '"') {
        current += '"';  // "" inside quotes is a literal quote
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (in_argument) arguments.push_back(current);
  return arguments;
}

namespace {
// A function-local static, so the slot exists before any caller uses it. SetPreBootCallback
// replaces whatever is stored there.
PreBootCallback& RegisteredPreBoot() {
  static PreBootCallback callback;
  return callback;
}
}  // namespace

void SetPreBootCallback(PreBootCallback callback) { RegisteredPreBoot() = std::move(callback); }

PreBootOutcome RunPreBootEnvironment(const std::filesystem::path& machine_folder) {
  const PreBootCallback& callback = RegisteredPreBoot();
  // Without a callback Windows always starts, and the summary and error are empty.
  return callback ? callback(machine_folder) : PreBootOutcome{.summary = {}, .windows_starts = true, .error = {}};
}

// The steps run in a fixed order, and any error stops the boot with the report filled so far. A
// machine without an operating system stops before RunOnce and reports no error.
BootReport BootMachine(const std::filesystem::path& machine_folder) {
  BootReport report;
  // Called before the machine is first loaded or saved.
  storage::ExemptProcessFromPowerCut();
  if (std::string error = LoadMachine(machine_folder); !error.empty()) {
    report.error = error;
    return report;
  }
  // This also saves the cleared request, so the next boot reads rebootRequested as false.
  if (std::string error = ClearRebootRequest(report.reboot_was_requested); !error.empty()) {
    report.error = error;
    return report;
  }
  const PreBootOutcome preboot = RunPreBootEnvironment(machine_folder);
  report.preboot = preboot.summary;
  if (!preboot.error.empty()) {
    report.error = preboot.error;
    return report;
  }
  if (!preboot.windows_starts) {
    report.no_operating_system = true;
    return report;
  }
  // ListRunOnce runs only once, so values that programs add during this loop are not run in this
  // boot.
  for (const Entry& entry : ListRunOnce()) {
    // Each program may have changed the machine: start from what is on disk.
    if (std::string error = LoadMachine(machine_folder); !error.empty()) {
      report.error = error;
      return report;
    }
    // A name starting with '!' is deleted only after its program has run. Any other name is
    // deleted first, and if that delete fails the entry is skipped without running.
    const bool delete_after = !entry.name.empty() && entry.name[0] == u'!';
    if (!delete_after && !RemoveEntry(entry)) continue;  // removed meanwhile
    BootEntryRun run;
    run.value_name = ToUtf8(entry.name);
    run.command_line = ToUtf8(entry.command);
    run.arguments = SplitCommandLine(run.command_line);
    // The machine is released while the child runs and is loaded again afterwards or at the next
    // entry.
    UnloadMachine();
    Run(machine_folder, run);
    if (delete_after) {
      // If this reload fails, the '!' value stays in place.
      if (LoadMachine(machine_folder).empty()) RemoveEntry(entry);
    }
    report.entries.push_back(std::move(run));
  }
  if (std::string error = LoadMachine(machine_folder); !error.empty()) {
    report.error = error;
    return report;
  }
  // Read after the final reload, so a reboot requested by any of the programs is seen.
  report.reboot_requested_again = PendingReboot().requested;
  return report;
}

}  // namespace platform::sim
