/*
 * Checks loading, refusal and write-back of the simulated machine. Both default profiles load. A
 * description spoiled in one field is refused with that field named in the error, and afterwards
 * no machine can be acquired. Broken JSON is refused with the line the parser stopped on, and a
 * missing folder is refused too. With nothing loaded, the registry, service manager, system info
 * and WMI seams all answer ERROR_NOT_READY. Further tests cover selecting the machine through
 * kMachineEnvironmentVariable, and a registry change that is written back at once and seen again
 * after Reload.
 */
#include "platform/machine.h"
#include "platform/machine_lock.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/system_info.h"
#include "platform/wmi.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace platform::sim {
namespace {

using testing::TempMachine;

TEST(SimMachine, DefaultsOfBothProfilesLoad) {
  // Each iteration's TempMachine is destroyed, and the machine unloaded, before the next profile
  // is loaded.
  for (Profile profile : {Profile::Windows10x64Uefi, Profile::Windows10x64Bios}) {
    TempMachine machine(profile);
    auto ref = AcquireMachine();
    ASSERT_TRUE(ref);
    // The profile must show up in the loaded tree as the firmware.type string.
    EXPECT_EQ(ref->Tree().get<std::string>("firmware.type"),
              profile == Profile::Windows10x64Uefi ? "uefi" : "bios");
  }
}

TEST(SimMachine, MalformedFieldIsRefusedNamingIt) {
  // The field member is the path the error text must contain, and spoil damages a valid
  // description in that one place.
  struct Case {
    const char* field;
    std::function<void(Description&)> spoil;
  };
  const Case cases[] = {
      {"services[0].startType", [](Description& d) { d.get_child("services").begin()->second.put("startType", "soon"); }},
      {"firmware.type", [](Description& d) { d.put("firmware.type", "floppy"); }},
      {"firmware.variables[0].guid", [](Description& d) { d.get_child("firmware.variables").begin()->second.put("guid", "8BE4"); }},
      {"security.privileges[0].name", [](Description& d) { d.get_child("security.privileges").begin()->second.put("name", "SeFlyPrivilege"); }},
      {"system.os.build", [](Description& d) { d.put("system.os.build", "-3"); }},
      // Wrong JSON types, which property_tree alone would read as empty lists or defaults.
      {"services", [](Description& d) {
         // Erasing first matters because put on an existing node only replaces its data and keeps
         // its children; erasing makes services a plain string.
         d.erase("services");
         d.put("services", "defragsvc");
       }},
      {"power.rebootRequested", [](Description& d) { d.put("power.rebootRequested", "maybe"); }},
      {"security.privileges", [](Description& d) {
         Description privileges;
         // Each array entry is a bare string rather than an object with a name.
         privileges.push_back({"", Description("SeShutdownPrivilege")});
         d.put_child("security.privileges", privileges);
       }},
      {"firmware", [](Description& d) {
         Description as_array;
         // Wrapping the object in an unnamed child turns firmware into a one-element JSON array.
         as_array.push_back({"", d.get_child("firmware")});
         d.put_child("firmware", as_array);
       }},
      {"ui.answers[0].answer", [](Description& d) {
         Description answer;
         answer.put("answer", "MAYBE");
         // put_child replaces ui.answers with an empty tree, and push_back adds one entry whose
         // answer text is not accepted.
         d.put_child("ui.answers", Description()).push_back({"", answer});
       }},
      {"registry.HKEY_LOCAL_MACHINE", [](Description& d) {
         Description bad;
         bad.put("name", "Broken");
         bad.put("type", "REG_DWORD");
         bad.put("data", "twelve");
         Description values;
         values.push_back({"", bad});
         // A REG_DWORD value whose data is text, placed in the values list of the
         // HKEY_LOCAL_MACHINE root.
         d.get_child("registry.HKEY_LOCAL_MACHINE").put_child("values", values);
       }},
      {"wmi.namespaces[0].classes['Win32_Keyboard']", [](Description& d) {
         // Finds Win32_Keyboard in the first namespace and turns the first property of its first
         // instance into a uint32 whose value is not a number. The expected path names the class
         // in brackets.
         auto& ns = d.get_child("wmi.namespaces").begin()->second;
         for (auto& [k, c] : ns.get_child("classes")) {
           if (c.get<std::string>("name") == "Win32_Keyboard") {
             auto& p = c.get_child("instances").begin()->second.get_child("properties").begin()->second;
             p.put("type", "uint32");
             p.put("value", "not a number");
           }
         }
       }},
  };
  // Every case gets its own freshly loaded machine, and SCOPED_TRACE tags any failure with the
  // field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TempMachine machine;
    // Starting from the written-back description keeps all other fields valid.
    Description d = machine.OnDisk();
    c.spoil(d);
    // Writing the damaged description succeeds, so the refusal must come from LoadMachine.
    ASSERT_EQ(WriteDescription(machine.Folder(), d), "");
    const std::string error = LoadMachine(machine.Folder());
    EXPECT_NE(error.find(c.field), std::string::npos) << error;
    // After the refused load nothing can be acquired, although TempMachine had loaded a machine
    // earlier.
    EXPECT_FALSE(AcquireMachine());
  }
}

TEST(SimMachine, EnvironmentOfTheMachineIsOffered) {
  TempMachine machine;
  // The variables come back as name and value pairs, which the default profile populates.
  const auto variables = MachineEnvironmentVariables();
  EXPECT_NE(std::find(variables.begin(), variables.end(), std::pair<std::string, std::string>("SystemRoot", "C:\\Windows")),
            variables.end());
}

TEST(SimMachine, BrokenJsonIsRefused) {
  TempMachine machine;
  // The temporary ofstream is flushed and closed at the end of this statement, before LoadMachine
  // reads the file.
  std::ofstream(machine.Folder() / kDescriptionFileName) << "{ \"system\": ";
  EXPECT_NE(LoadMachine(machine.Folder()), "");
  EXPECT_NE(LoadMachine(machine.Folder() / "missing"), "");
  // The refusal names the line the parser stopped on.
  std::ofstream(machine.Folder() / kDescriptionFileName) << "{\n\"system\": {\n\"a\": tru\n}}\n";
  const std::string error = LoadMachine(machine.Folder());
  EXPECT_NE(error.find(std::string(kDescriptionFileName) + ": line 3: "), std::string::npos) << error;
}

TEST(SimMachine, WithoutMachineFacilitiesFailCleanly) {
  // Nothing is loaded here, so each call below reports ERROR_NOT_READY in its own convention. The
  // registry returns the code, the service manager returns nullptr and sets the last error, and
  // WMI returns it wrapped by HRESULT_FROM_WIN32.
  UnloadMachine();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_NOT_READY);
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  std::uint32_t size = 0;
  EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  WbemLocator locator;
  std::shared_ptr<WbemServices> services;
  EXPECT_EQ(locator.ConnectServer(u"ROOT\\CIMV2", nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
            HRESULT_FROM_WIN32(ERROR_NOT_READY));
  ResetMachineSelection();
}

TEST(SimMachine, EnvironmentVariableSelectsTheMachine) {
  TempMachine machine;
  // The selection is reset before the variable is set, and the test expects AcquireMachine to
  // return the machine whose folder the variable names. The variable is unset afterwards because
  // setenv is process-wide.
  ResetMachineSelection();
  ::setenv(kMachineEnvironmentVariable, machine.Folder().c_str(), 1);
  {
    auto ref = AcquireMachine();
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->Folder(), machine.Folder());
  }
  ::unsetenv(kMachineEnvironmentVariable);
}

TEST(SimMachine, ChangesAreWrittenBackAtOnceWithoutLeftovers) {
  TempMachine machine;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Sim", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::uint32_t value = 7;
  ASSERT_EQ(RegSetValueExW(key, u"Seven", 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  std::vector<std::string> files;
  // The folder is listed right after RegCloseKey, with no Reload, so the write-back must already
  // have happened.
  for (const auto& entry : std::filesystem::directory_iterator(machine.Folder())) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  // The temp file was renamed over the description; the lock file stays.
  EXPECT_EQ(files, (std::vector<std::string>{kDescriptionFileName, kMachineLockFileName}));
  machine.Reload();
  // The key and value are reopened with different letter case, which must still match after the
  // round trip through disk.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\SIM", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::uint32_t read = 0, size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"seven", nullptr, &type, reinterpret_cast<std::uint8_t*>(&read), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(read, 7u);
  RegCloseKey(key);
}

}  // namespace
}  // namespace platform::sim
