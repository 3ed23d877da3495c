// Autostart and the defragmenter service, through the simulated machine's registry and
// service manager; what they write must survive a reboot of the machine.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compat_probe/source/autorun.h"
#include "compat_probe/source/defragmenter.h"
#include "compat_probe/source/executable_path.h"
#include "component/ulo/result/win32_mapping.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "program_folder.h"

namespace {

using MachineSettingsTest = compat_probe::testing::ProgramFolderTest;

// The key where the autorun functions keep the Compat_Probe value, read back under
// HKEY_LOCAL_MACHINE.
constexpr const char16_t* kRunOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The RunOnce value as Windows would read it at logon, or nothing.
std::optional<std::u16string> ReadRunOnce(std::uint32_t* type = nullptr, std::uint32_t* size = nullptr) {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kRunOnce, 0, platform::KEY_QUERY_VALUE, &key) != 0) {
    return std::nullopt;
  }
  // 4096 bytes is ample for a quoted program path; data_size is in and out, sent as capacity and
  // returned as the value's byte count.
  std::vector<std::uint8_t> data(4096);
  std::uint32_t data_size = static_cast<std::uint32_t>(data.size());
  std::uint32_t value_type = 0;
  // A failed open or query both yield nullopt, which the tests read as "no autorun value".
  const auto error = platform::RegQueryValueExW(key, u"Compat_Probe", nullptr, &value_type, data.data(), &data_size);
  platform::RegCloseKey(key);
  if (error != 0) return std::nullopt;
  if (type != nullptr) *type = value_type;
  if (size != nullptr) *size = data_size;
  // data_size counts bytes, so /2 gives UTF-16 units. Trailing NULs are then stripped so the text
  // compares equal to the quoted path.
  std::u16string text(reinterpret_cast<const char16_t*>(data.data()), data_size / 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// The two fields the tests compare: the service's configured start type and its current state.
struct ServiceState {
  std::uint32_t start_type = 0;
  std::uint32_t current_state = 0;
};

ServiceState ReadDefragmenter() {
  ServiceState out;
  platform::SC_HANDLE manager = platform::OpenSCManagerW(nullptr, nullptr, platform::SC_MANAGER_CONNECT);
  EXPECT_NE(manager, nullptr);
  platform::SC_HANDLE service =
      platform::OpenServiceW(manager, u"defragsvc", platform::SERVICE_QUERY_CONFIG | platform::SERVICE_QUERY_STATUS);
  EXPECT_NE(service, nullptr);
  // 1024 uint64 is 8192 bytes, aligned for QUERY_SERVICE_CONFIGW and matching the size passed
  // below.
  std::vector<std::uint64_t> buffer(1024);
  std::uint32_t needed = 0;
  auto* config = reinterpret_cast<platform::QUERY_SERVICE_CONFIGW*>(buffer.data());
  EXPECT_TRUE(platform::QueryServiceConfigW(service, config, 8192, &needed));
  platform::SERVICE_STATUS status{};
  EXPECT_TRUE(platform::QueryServiceStatus(service, &status));
  out.start_type = config->dwStartType;
  out.current_state = status.dwCurrentState;
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
  return out;
}

// Start type and state of the machine's defragmenter, as the description holds them.
void SetDefragmenterInDescription(const char* start_type, const char* state) {
  // The simulated machine's description is edited and saved, so later service queries see the new
  // values. Both are strings, e.g. "2" and "4" for an auto-start, running service.
  auto machine = platform::sim::AcquireMachine();
  ASSERT_TRUE(machine);
  for (auto& [key, service] : machine->Tree().get_child("services")) {
    if (service.get<std::string>("name") == "defragsvc") {
      service.put("startType", start_type);
      service.put("state", state);
    }
  }
  ASSERT_TRUE(machine->Save());
}

void RemoveDefragmenterFromDescription() {
  auto machine = platform::sim::AcquireMachine();
  ASSERT_TRUE(machine);
  auto& services = machine->Tree().get_child("services");
  // Only the first defragsvc entry is erased; the break is needed because erase invalidates it.
  for (auto it = services.begin(); it != services.end(); ++it) {
    if (it->second.get<std::string>("name") == "defragsvc") {
      services.erase(it);
      break;
    }
  }
  ASSERT_TRUE(machine->Save());
}

TEST_F(MachineSettingsTest, RunOnceHoldsTheQuotedProgramPathAcrossAReboot) {
  ulo::types::wstring_t path;
  ASSERT_EQ(GetExecutableFilePath(path), 0);
  // The value AddToAutorun must write: the executable path in double quotes.
  const std::u16string quoted = u"\"" + std::u16string(path.data(), path.size()) + u"\"";

  ASSERT_EQ(AddToAutorun(), 0);
  ASSERT_EQ(AddToAutorun(), 0);  // a second add keeps one value
  // Reading after a reboot checks what persists, not only what is cached.
  Reboot();
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(ReadRunOnce(&type, &size), quoted);
  EXPECT_EQ(type, platform::REG_SZ);
  // A 10-char path quotes to 12 units, 13 with the NUL, so 26 bytes.
  EXPECT_EQ(size, (quoted.size() + 1) * 2);  // with the terminating NUL

  ASSERT_EQ(RemoveFromAutorun(), 0);
  Reboot();
  EXPECT_FALSE(ReadRunOnce().has_value());
  tracer_.Clear();
  // Removing an absent value still returns 0 and only traces that it was not set.
  EXPECT_EQ(RemoveFromAutorun(), 0);
  EXPECT_TRUE(tracer_.Contains("fde_pdk\tRemoveFromAutorun("));
  EXPECT_TRUE(tracer_.Contains("): Autorun value was not set"));
}

TEST_F(MachineSettingsTest, DefragmenterStartTypeRoundTripsThroughTheStateFile) {
  ASSERT_EQ(ReadDefragmenter().start_type, 3u);  // the default machine: on demand, stopped
  {
    // The scope ends this State before the reboot; the later one must get its value from the file.
    State state(u"compat_probe.state");
    ASSERT_EQ(DisableDefragmenter(state), 0);
    EXPECT_TRUE(tracer_.Contains("): Defragmenter start type: 3, state: stopped"));
    EXPECT_TRUE(tracer_.Contains("): Changing start type from 3 to 4"));
    EXPECT_FALSE(tracer_.Contains("Stopping service..."));
  }
  Reboot();
  EXPECT_EQ(ReadDefragmenter().start_type, 4u);

  // A fresh State loaded from the file stands for the run after the reboot; it must hold the saved
  // 3.
  State later(u"compat_probe.state");  // the run after the reboot
  ASSERT_EQ(later.Load(), 0);
  ASSERT_EQ(later.defragStartType, 3);
  // Restoring puts 3 back and clears the saved value, both in memory and, as the reload shows, in
  // the file.
  ASSERT_EQ(RestoreDefragmenter(later), 0);
  EXPECT_FALSE(later.defragStartType.has_value());
  Reboot();
  const ServiceState restored = ReadDefragmenter();
  EXPECT_EQ(restored.start_type, 3u);
  EXPECT_EQ(restored.current_state, platform::SERVICE_STOPPED);  // not started again
  State reloaded(u"compat_probe.state");
  ASSERT_EQ(reloaded.Load(), 0);
  EXPECT_FALSE(reloaded.defragStartType.has_value());

  tracer_.Clear();
  // With nothing saved, a second restore succeeds and only traces that there is nothing to do.
  EXPECT_EQ(RestoreDefragmenter(reloaded), 0);
  EXPECT_TRUE(tracer_.Contains("): Defragmenter state not found, nothing to do"));
}

TEST_F(MachineSettingsTest, RunningDefragmenterIsStopped) {
  // Auto-start and running: Disable must save 2, stop the service and set start type 4.
  SetDefragmenterInDescription("2", "4");
  State state(u"compat_probe.state");
  ASSERT_EQ(DisableDefragmenter(state), 0);
  EXPECT_EQ(state.defragStartType, 2);
  EXPECT_TRUE(tracer_.Contains("): Stopping service..."));
  const ServiceState now = ReadDefragmenter();
  EXPECT_EQ(now.start_type, 4u);
  EXPECT_EQ(now.current_state, platform::SERVICE_STOPPED);
}

TEST_F(MachineSettingsTest, SecondDisableIsRefusedAndKeepsTheFirstValue) {
  State state(u"compat_probe.state");
  ASSERT_EQ(DisableDefragmenter(state), 0);
  // While a start type is saved, a second disable is refused, so the file keeps 3.
  EXPECT_EQ(DisableDefragmenter(state), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer_.Contains(
      ") returned 0x8000006A code, message: Defragmenter state already saved. Probably cleaup was failed."));
  State reloaded(u"compat_probe.state");
  ASSERT_EQ(reloaded.Load(), 0);
  EXPECT_EQ(reloaded.defragStartType, 3);  // not the 4 of the disabled service
}

// The old start type is in the state file before the service is touched: when it cannot be
// saved, the service keeps its start type, so no run can lose the value to restore.
TEST_F(MachineSettingsTest, StartTypeIsSavedBeforeItIsChanged) {
  // A non-empty directory at the backup's path makes the state save fail before the service is
  // touched.
  std::filesystem::create_directories(folder_ / "compat_probe.state.bak" / "blocked");
  State state(u"compat_probe.state");
  EXPECT_LT(DisableDefragmenter(state), 0);
  EXPECT_TRUE(tracer_.Contains("code, message: Could not save defragmenter service state"));
  EXPECT_FALSE(tracer_.Contains("Changing start type"));
  Reboot();
  EXPECT_EQ(ReadDefragmenter().start_type, 3u);
}

TEST_F(MachineSettingsTest, MissingServiceFailsBeforeAnythingIsSaved) {
  // With the service gone, its open fails with the mapped Win32 code, and no state file is
  // written.
  RemoveDefragmenterFromDescription();
  State state(u"compat_probe.state");
  EXPECT_EQ(DisableDefragmenter(state), ulo::ResultFromWin32Error(platform::ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_FALSE(state.defragStartType.has_value());
  EXPECT_TRUE(tracer_.Contains("`anonymous-namespace'::OpenDefragmenterService("));
  EXPECT_TRUE(tracer_.Contains("code, message: OpenService failed"));
  EXPECT_TRUE(tracer_.Contains("code, message: Could not open defragmenter service"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "compat_probe.state"));
}

}  // namespace
