/*
 * Tests the simulated boot. A RunOnce entry written on one run, with a reboot requested through
 * ExitWindowsEx, is started by BootMachine, which removes the entry before starting it and reports
 * each entry's arguments and exit code. The test binary is the entry's program: a static
 * initializer finds kChildFlag on the command line, records what it saw in the machine's registry,
 * and exits before any test runs. Other tests cover Windows-style command line splitting, an entry
 * whose program cannot start, and how the pre-boot callback's verdict decides whether entries run.
 */
#include "platform/boot.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/service.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform::sim {
namespace {

using testing::TempMachine;

constexpr char kChildFlag[] = "--sim-runonce-child";
constexpr char16_t kRunOnce[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Arguments in /proc/self/cmdline each end with a NUL, so splitting at each NUL rebuilds argv. For
// example, "a\0b c\0" gives {"a", "b c"}, and the final NUL ends the loop without adding an empty
// entry.
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return arguments;
}

// Writes each byte low byte first as one UTF-16 unit, then a zero unit, as REG_SZ data. For
// example, "ab" gives 61 00 62 00 00 00, so only ASCII text comes out right.
std::vector<std::uint8_t> Utf16Bytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (char c : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Writes a RunOnce entry `name` with `command_line` in the given registry view.
void AddRunOnceEntry(const char16_t* name, const std::string& command_line, std::uint32_t view) {
  HKEY key = nullptr;
  // View 0 writes to the 32-bit view, which is why the first boot test later looks for its entry
  // under WOW6432Node; KEY_WOW64_64KEY selects the 64-bit tree.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunOnce, 0, KEY_SET_VALUE | view, &key), ERROR_SUCCESS);
  const auto command = Utf16Bytes(command_line);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, command.data(), static_cast<std::uint32_t>(command.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

bool RunOnceValueExists(const char16_t* key_path, const char16_t* name) {
  HKEY key = nullptr;
  // Always opens in the 64-bit view, so 32-bit entries need the explicit WOW6432Node path. A key
  // that cannot be opened counts as no value.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  std::uint32_t size = 0;
  // Passing null data with only a size pointer asks whether the value exists without reading it.
  const bool exists = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return exists;
}

// When the booter starts this test binary from a RunOnce entry, it plays the program's next
// run: it notes its argument and whether its entry was already gone, then ends.
const bool kRunningAsChild = [] {
  // Runs during static initialization each time this binary starts. Without the flag followed by
  // at least one more argument, it returns false and the tests run normally.
  const auto arguments = OwnArguments();
  if (arguments.size() < 3 || arguments[1] != kChildFlag) return false;
  HKEY key = nullptr;
  // The booter sees exit code 3 when the result key cannot be created, and 0 once both values are
  // written.
  int code = 3;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\SimBoot", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    const auto argument = Utf16Bytes(arguments[2]);
    // Checked as the child starts: 1 means the booter had already removed the entry before
    // starting its program.
    const std::uint32_t gone =
        RunOnceValueExists(u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce", u"Compat_Probe") ? 0 : 1;
    RegSetValueExW(key, u"Argument", 0, REG_SZ, argument.data(), static_cast<std::uint32_t>(argument.size()));
    RegSetValueExW(key, u"EntryGoneAtStart", 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&gone), 4);
    RegCloseKey(key);
    code = 0;
  }
  // std::_Exit ends the process at once, without static destructors and without reaching the test
  // runner.
  std::_Exit(code);
}();

void EnableOnProcess(const char16_t* privilege) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(nullptr, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES wanted{1, {{LUID{}, SE_PRIVILEGE_ENABLED}}};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, privilege, &wanted.Privileges[0].Luid));
  // Only enables the privilege; the previous state is not asked for.
  ASSERT_TRUE(AdjustTokenPrivileges(token, false, &wanted, 0, nullptr, nullptr));
  CloseHandle(token);
}

// Reads defragsvc's start type through the service manager. The 8192-byte buffer is taken as large
// enough, and a failed query is reported by the EXPECT.
std::uint32_t DefragStartType() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"defragsvc", SERVICE_QUERY_CONFIG);
  std::vector<std::uint8_t> buffer(8192);
  std::uint32_t needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  EXPECT_TRUE(QueryServiceConfigW(service, config, 8192, &needed));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return config->dwStartType;
}

TEST(SimBoot, RunOnceEntryRunsOnceAfterTheRequestedReboot) {
  // The child branch never returns from the initializer, so reaching this line means this process
  // is the test run.
  ASSERT_FALSE(kRunningAsChild);
  TempMachine machine;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();

  // The first run: autostart entry (32-bit view, as the program writes it), the defragmenter
  // switched off, then the reboot.
  AddRunOnceEntry(u"Compat_Probe", "\"" + exe + "\" " + kChildFlag + " \"two words\"", 0);
  // An ASSERT inside the helper only leaves the helper, so a fatal failure is checked here.
  ASSERT_FALSE(HasFatalFailure());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // The ANSI open with a numeric access mask must still yield a handle that ChangeServiceConfigW
  // accepts.
  SC_HANDLE service = OpenServiceA(manager, "defragsvc", 0x37);
  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  const std::uint32_t reason = SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION |
                               SHTDN_REASON_MINOR_INSTALLATION;
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, reason));
  // Without SE_SHUTDOWN_NAME enabled, the request is refused with ERROR_PRIVILEGE_NOT_HELD.
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  EnableOnProcess(SE_SHUTDOWN_NAME);
  ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, reason));
  EXPECT_TRUE(PendingReboot().requested);
  // 6 is EWX_REBOOT 0x2 | EWX_FORCE 0x4, and 0x80040002 is planned 0x80000000 | major application
  // 0x00040000 | minor installation 0x2.
  EXPECT_EQ(PendingReboot().flags, 6u);
  EXPECT_EQ(PendingReboot().reason, 0x80040002u);
  // Unloads so this process no longer holds the machine while BootMachine and the entry's process
  // use its folder.
  UnloadMachine();

  const BootReport report = BootMachine(machine.Folder());
  ASSERT_EQ(report.error, "");
  EXPECT_TRUE(report.reboot_was_requested);
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0].value_name, "Compat_Probe");
  EXPECT_EQ(report.entries[0].exit_code, 0) << report.entries[0].error;
  ASSERT_EQ(report.entries[0].arguments.size(), 3u);
  // The quotes kept "two words" as one argument, after the program path and the flag.
  EXPECT_EQ(report.entries[0].arguments[2], "two words");
  // The child requested no reboot, so none is pending after this boot.
  EXPECT_FALSE(report.reboot_requested_again);

  // After the boot: the entry is gone, what the entry's run wrote and what the first run
  // changed are both there, and the request is cleared.
  machine.Reload();
  // The entry written through view 0 is looked for in the 32-bit tree, and it must be gone.
  EXPECT_FALSE(RunOnceValueExists(u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce", u"Compat_Probe"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\SimBoot", 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
  std::uint32_t gone = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"EntryGoneAtStart", nullptr, nullptr, reinterpret_cast<std::uint8_t*>(&gone), &size),
            ERROR_SUCCESS);
  // 1 means the entry was already removed when its program started.
  EXPECT_EQ(gone, 1u);
  char16_t argument[32] = {};
  size = sizeof(argument);
  EXPECT_EQ(RegQueryValueExW(key, u"Argument", nullptr, nullptr, reinterpret_cast<std::uint8_t*>(argument), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(argument), u"two words");
  RegCloseKey(key);
  // The first run's service change survived the boot.
  EXPECT_EQ(DefragStartType(), SERVICE_DISABLED);
  EXPECT_FALSE(PendingReboot().requested);

  // A second boot has nothing left to run.
  const BootReport again = BootMachine(machine.Folder());
  EXPECT_EQ(again.error, "");
  EXPECT_FALSE(again.reboot_was_requested);
  EXPECT_TRUE(again.entries.empty());
}

TEST(SimBoot, CommandLinesSplitAsWindowsDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"\"/opt/my tools/compat_probe\"", {"/opt/my tools/compat_probe"}},
      {"prog  a\tb ", {"prog", "a", "b"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
      {"prog a\\b", {"prog", "a\\b"}},
      {"prog \"\"", {"prog", ""}},
      {"", {}},
  };
  // Backslashes are literal unless a quote follows them. 2n backslashes before a quote give n
  // backslashes, and the quote toggles grouping; 2n+1 give n backslashes and a literal quote. For
  // example, three backslashes then a quote give a\"b.
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
}

TEST(SimBoot, EntryThatCannotStartIsReportedAndStillRemoved) {
  TempMachine machine;
  AddRunOnceEntry(u"Broken", "\"/nonexistent/program\" --x", KEY_WOW64_64KEY);
  ASSERT_FALSE(HasFatalFailure());
  const BootReport report = BootMachine(machine.Folder());
  ASSERT_EQ(report.entries.size(), 1u);
  // A program that cannot be started reports exit code 127 and a non-empty error, and its entry is
  // still removed.
  EXPECT_EQ(report.entries[0].exit_code, 127);
  EXPECT_NE(report.entries[0].error, "");
  // Looked for in the 64-bit tree, where KEY_WOW64_64KEY wrote it.
  EXPECT_FALSE(RunOnceValueExists(kRunOnce, u"Broken"));
}

// Windows, and with it the RunOnce entries, runs only when the registered stand-in says it
// starts: a verdict nobody set starts nothing, and a machine the stand-in could not read fails
// the boot whatever else it said.
TEST(SimBoot, RunOnceEntriesRunOnlyWhenThePreBootSaysWindowsStarts) {
  struct Case {
    const char* name;
    PreBootOutcome outcome;
    bool runs;
    std::string error;
  };
  // The unset row relies on a value-initialized PreBootOutcome not saying that Windows starts.
  const Case cases[] = {
      {"Windows starts", {.summary = "pre-boot", .windows_starts = true, .error = {}}, true, ""},
      {"a verdict left unset", {}, false, ""},
      {"nothing starts", {.summary = "pre-boot", .windows_starts = false, .error = {}}, false, ""},
      {"an unreadable machine", {.summary = "pre-boot", .windows_starts = true, .error = "unreadable"}, false,
       "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine machine;
    AddRunOnceEntry(u"Entry", "\"/nonexistent/program\"", KEY_WOW64_64KEY);
    ASSERT_FALSE(HasFatalFailure());
    // c is captured by reference, which holds because the callback is cleared before the loop
    // iteration ends.
    SetPreBootCallback([&c](const std::filesystem::path&) { return c.outcome; });
    const BootReport report = BootMachine(machine.Folder());
    SetPreBootCallback(nullptr);
    EXPECT_EQ(report.error, c.error);
    EXPECT_EQ(report.entries.size(), c.runs ? 1u : 0u);
    // no_operating_system is expected only when nothing ran and no error was reported.
    EXPECT_EQ(report.no_operating_system, !c.runs && c.error.empty());
    // A boot that ran the entry removed it.
    machine.Reload();
    // The entry stays in the registry exactly when the boot did not run it.
    EXPECT_EQ(RunOnceValueExists(kRunOnce, u"Entry"), !c.runs);
  }
}

}  // namespace
}  // namespace platform::sim
