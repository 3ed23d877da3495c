// The user-mode tests over simulated machines: one finding per row, the exact issue texts
// (line feeds included) and how the runner stops.

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "compat_probe/source/disk_encryption_tests.h"
#include "compat_probe/source/software_tests.h"
#include "compat_probe/source/user_mode_tests.h"
#include "platform/machine.h"
#include "platform/path_resolver.h"
#include "platform/registry.h"
#include "program_folder.h"
#include "system/com_initialization_guard.h"
#include "tools/machine_maker/maker.h"
#include "tools/pe_stub/pe_image.h"

namespace {

using platform::sim::Description;

// Registered by AddUnknownProvider. The credential provider test does not recognise this id, so it
// produces a finding whose details come from the library path.
constexpr const char* kUnknownProvider = "{0badc0de-1111-2222-3333-444455556666}";

// One report issue reduced to its level and text. The defaulted == lets EXPECT_EQ compare whole
// vectors of rows, in order.
struct IssueRow {
  Report::IssueLevel level;
  std::u16string text;
  bool operator==(const IssueRow&) const = default;
};

void PrintTo(const IssueRow& row, std::ostream* out) {
  *out << row.level << ":" << std::string(row.text.begin(), row.text.end());
}

// Copies each issue's description, by data pointer and size, into an owned string and keeps
// nothing but the level and that text.
std::vector<IssueRow> Issues(const Report& report) {
  std::vector<IssueRow> out;
  for (const auto& issue : report.issues()) {
    out.push_back({issue.level, std::u16string(issue.description.data(), issue.description.size())});
  }
  return out;
}

// read_json throws on malformed text, which fails the test that built it.
Description Json(const std::string& text) {
  Description tree;
  std::istringstream in(text);
  boost::property_tree::read_json(in, tree);
  return tree;
}

// Searches the classes of every namespace under wmi.namespaces for an exact name match and returns
// a pointer into the tree, or null if no class matches. get_child throws if either list is
// missing.
Description* FindClass(Description& tree, const std::string& name) {
  for (auto& [unused, ns] : tree.get_child("wmi.namespaces")) {
    for (auto& [unused2, cls] : ns.get_child("classes")) {
      if (cls.get<std::string>("name") == name) return &cls;
    }
  }
  return nullptr;
}

void EditDescription(const std::function<void(Description&)>& edit) {
  // The folder is saved before the reference is dropped because the reload below still needs it.
  auto machine = platform::sim::AcquireMachine();
  ASSERT_TRUE(machine);
  const std::filesystem::path folder = machine->Folder();
  edit(machine->Tree());
  ASSERT_TRUE(machine->Save());
  // Devices are set up from the description as it is loaded.
  machine = platform::sim::MachineRef({}, nullptr);
  platform::sim::UnloadMachine();
  ASSERT_EQ(platform::sim::LoadMachine(folder), "");
}

// Overwrites Model on every Win32_DiskDrive instance and leaves all other properties alone. An
// instance without a Model property stays without one.
void SetDiskModel(const std::string& model) {
  EditDescription([&](Description& tree) {
    Description* cls = FindClass(tree, "Win32_DiskDrive");
    ASSERT_NE(cls, nullptr);
    for (auto& [unused, instance] : cls->get_child("instances")) {
      for (auto& [unused2, property] : instance.get_child("properties")) {
        if (property.get<std::string>("name") == "Model") property.put("value", model);
      }
    }
  });
}

// Replaces the whole instance list of Win32_EncryptableVolume with the "instances" array of the
// given JSON, so any instances already there are discarded.
void SetEncryptableVolumes(const std::string& instances) {
  EditDescription([&](Description& tree) {
    Description* cls = FindClass(tree, "Win32_EncryptableVolume");
    ASSERT_NE(cls, nullptr);
    cls->put_child("instances", Json(instances).get_child("instances"));
  });
}

// Builds one volume instance as JSON with ProtectionStatus 1 and a GetConversionStatus method that
// answers conversionStatus. The doubled backslashes are JSON escapes: for id "aaaa" the parsed
// DeviceID is \\?\Volume{aaaa}\.
std::string EncryptableVolume(const std::string& letter, const std::string& id, int conversionStatus) {
  return R"({"properties": [{"name": "DeviceID", "type": "string", "value": "\\\\?\\Volume{)" + id +
         R"(}\\"}, {"name": "DriveLetter", "type": "string", "value": ")" + letter +
         R"("}, {"name": "ProtectionStatus", "type": "uint32", "value": "1"}],
  "methods": [{"name": "GetConversionStatus", "results": [{"out": [{"name": "ConversionStatus", "value": ")" +
         std::to_string(conversionStatus) + R"("}]}]}]})";
}

platform::Win32Error SetRegistryValue(platform::HKEY root, const std::u16string& key, const char16_t* name,
                                      std::uint32_t type, const void* data, std::uint32_t size) {
  // Opens or creates the key in the 64-bit view, writes the value and closes the handle, even when
  // the write fails. The first nonzero error is returned.
  platform::HKEY handle = nullptr;
  platform::Win32Error error = platform::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0,
                                                         platform::KEY_ALL_ACCESS | platform::KEY_WOW64_64KEY,
                                                         nullptr, &handle, nullptr);
  if (error != 0) return error;
  error = platform::RegSetValueExW(handle, name, 0, type, static_cast<const std::uint8_t*>(data), size);
  platform::RegCloseKey(handle);
  return error;
}

void SetString(platform::HKEY root, const std::u16string& key, const char16_t* name, const std::u16string& value) {
  // The byte size includes the terminating null: for example, "x86" is (3 + 1) * 2 = 8 bytes.
  ASSERT_EQ(SetRegistryValue(root, key, name, platform::REG_SZ, value.c_str(),
                             static_cast<std::uint32_t>((value.size() + 1) * 2)),
            0u);
}

void SetDisableRunOnce(std::uint32_t value) {
  // Writes a 4-byte REG_DWORD. In the cases below, 1 gives the RunOnce issue unless the autorun
  // test runs in manual mode, and 0 gives no issue.
  ASSERT_EQ(SetRegistryValue(platform::HKEY_LOCAL_MACHINE,
                             u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                             u"DisableLocalMachineRunOnce", platform::REG_DWORD, &value, 4),
            0u);
}

// Widens byte by byte, so the result is only meaningful for ASCII input.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Each subkey of this key names one credential provider for the provider test to examine.
const std::u16string kProvidersKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers";

class UserModeTestsTest : public compat_probe::testing::ProgramFolderTest {
 public:
  // A real boot disk, so that the disk enumeration has something to find; made once and
  // copied for every test.
  static void SetUpTestSuite() {
    // The process id keeps the template folders of test processes running at the same time apart.
    // The disk is 256 << 20 bytes, which is 256 MiB.
    template_ = std::filesystem::temp_directory_path() / ("user-mode-machine-" + std::to_string(::getpid()));
    std::filesystem::remove_all(template_);
    ASSERT_EQ(tools::machine_maker::MakeMachine({tools::machine_maker::Profile::kUefiGpt, template_, 256ull << 20}), "");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(template_); }

  void SetUp() override {
    // Every SetUp unloads any loaded machine and rebuilds root_/machine from the template. The
    // cases below call TearDown and SetUp themselves, so each case starts from an unchanged
    // machine.
    ProgramFolderTest::SetUp();
    platform::sim::UnloadMachine();
    std::filesystem::remove_all(root_ / "machine");
    // The tests only read the disks: the images are shared, the rest of the folder is copied.
    std::filesystem::create_directories(root_ / "machine");
    for (const auto& entry : std::filesystem::directory_iterator(template_)) {
      const std::filesystem::path target = root_ / "machine" / entry.path().filename();
      if (entry.path().filename() == "disks") {
        // The disks folder is shared by a symlink and every other entry is copied, apart from
        // machine.lock.
        std::filesystem::create_directory_symlink(entry.path(), target);
      } else if (entry.path().filename() != "machine.lock") {
        std::filesystem::copy(entry.path(), target, std::filesystem::copy_options::recursive);
      }
    }
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "machine"), "");
    // com_ holds the COM guard for the whole test. TearDown releases it before the base class
    // tears down the folder.
    ASSERT_EQ(fde::system::InitializeCom(nullptr, com_), 0);
  }
  void TearDown() override {
    com_.reset();
    ProgramFolderTest::TearDown();
  }

  // The Windows path of a provider library in the program folder, with a version resource.
  std::u16string PutProviderLibrary(const std::string& name) {
    // Writes a PE stub with a version resource into folder_ and returns its Windows path. These
    // version fields are what the "with its file" case expects in the issue text; for example,
    // productVersion {2, 5, 0, 7} appears as 2.5.0.7.
    tools::pe_stub::PeImageOptions options;
    options.version.companyName = u"Fabrikam Ltd";
    options.version.productName = u"Fabrikam Logon";
    options.version.fileDescription = u"Fabrikam credential provider";
    options.version.productVersion = {2, 5, 0, 7};
    const std::vector<std::uint8_t> image = tools::pe_stub::BuildPeImage(options);
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return WindowsPath(name);
  }
  std::u16string WindowsPath(const std::string& name) {
    // Maps a host path inside folder_ to the path the simulated machine uses. WindowsPath("")
    // gives the folder itself, which the cases use to fill <dir>.
    return *platform::HostPathToWindowsPath((folder_ / name).string());
  }
  void AddUnknownProvider(const std::u16string& path) {
    // The provider gets a subkey under kProvidersKey, and its CLSID InprocServer32 default value
    // points at path. The provider test follows that value to the library.
    SetString(platform::HKEY_LOCAL_MACHINE, kProvidersKey + u"\\" + U16(kUnknownProvider), u"", u"Fabrikam");
    SetString(platform::HKEY_CLASSES_ROOT, u"CLSID\\" + U16(kUnknownProvider) + u"\\InprocServer32", u"", path);
  }

  // Tests 1 to 5 and 7 in the runner's order; the support test needs the endpoint.
  ulo::ResultCode RunAvailableTests(Report& report, bool manual) {
    // Stops at the first negative result code and returns it, so the later tests never run. Issues
    // added by the earlier tests stay in the report. The autorun test runs last, with the manual
    // flag.
    for (auto test : {&TestForFdeDriverPresence, &TestForIncompatibleSoftware, &TestForThirdPartyCredentialProviders,
                      &TestForKnownIssuesBySystemInformation, &TestForBitLockerEncryptedDisks}) {
      if (const ulo::ResultCode rc = test(report); rc < 0) return rc;
    }
    return TestForAutorun(report, manual);
  }

  fde::system::ComGuardPtr com_;
  // Declared static inline so the suite's static hooks and every test share one template path.
  static inline std::filesystem::path template_;
};

// Each case starts from a fresh machine, applies one change and expects exactly its own issues, in
// order, and nothing more.
TEST_F(UserModeTestsTest, EachFindingGivesItsIssue) {
  const std::u16string vertex = u"Solid-state drive OCZ-VERTEX2 is incompatible with Quintavel FDE.\n";
  const std::u16string runOnce = u"RunOnce is disabled. compat_probe can not work in automatic mode.";
  struct Case {
    const char* name;
    std::function<void(UserModeTestsTest&)> adjust;
    bool manual;
    std::vector<IssueRow> issues;
  };
  // In these cases the model match is by substring and case-sensitive: "xOCZ-VERTEX2 SATA" gives
  // the issue, but the lower-case model gives none.
  const Case cases[] = {
      {"nothing found", [](UserModeTestsTest&) {}, false, {}},
      {"32-bit UEFI",
       [](UserModeTestsTest&) {
         SetString(platform::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                   u"PROCESSOR_ARCHITECTURE", u"x86");
       },
       false,
       {{3, u"32-bit UEFI firmware isn't compatible with Quintavel FDE.\n"}}},
      {"the SSD model inside a longer model", [](UserModeTestsTest&) { SetDiskModel("xOCZ-VERTEX2 SATA"); }, false,
       {{3, vertex}}},
      {"the SSD model in lower case", [](UserModeTestsTest&) { SetDiskModel("ocz-vertex2"); }, false, {}},
      {"a disk whose model cannot be read",
       [](UserModeTestsTest&) {
         // An empty instance list leaves the model unreadable. The run still returns 0 and reports
         // nothing, and the failure is only traced, as checked after the loop.
         EditDescription([](Description& tree) { FindClass(tree, "Win32_DiskDrive")->put_child("instances", {}); });
       },
       false, {}},
      {"the driver present",
       [](UserModeTestsTest&) { EditDescription([](Description& tree) { tree.put("encryption_driver.version", 3); }); },
       false,
       {{3, u"Found active QVFDE driver, version: 3"}}},
      {"two detector products",
       [](UserModeTestsTest&) {
         EditDescription([](Description& tree) {
           // Two products give two separate issues, one for each product, with its details in
           // parentheses.
           tree.put_child("competitor_software",
                          Json(R"({"products": [{"name": "Contoso Disk Lock", "details": "5.1"},
                                                {"name": "Northwind Crypt", "details": "volume filter \u00e9"}]})"));
         });
       },
       false,
       {{3, u"Incompatible third party software detected:\n    Contoso Disk Lock (5.1)\n"},
        {3, u"Incompatible third party software detected:\n    Northwind Crypt (volume filter \u00e9)\n"}}},
      {"an unknown credential provider with its file",
       [](UserModeTestsTest& t) { t.AddUnknownProvider(t.PutProviderLibrary("fabrikam.dll")); }, false,
       {{1, u"Third party credential provider found:\n    File name: <dir>\\fabrikam.dll"
                u"\n    Company name: Fabrikam Ltd\n    Product name: Fabrikam Logon\n    Product version: 2.5.0.7\n"
                u"    File description: Fabrikam credential provider"}}},
      {"an unknown credential provider without its file",
       [](UserModeTestsTest& t) { t.AddUnknownProvider(t.WindowsPath("missing.dll")); }, false,
       {{1, u"Third party credential provider found:\n    File name: <dir>\\missing.dll"
                u"\nError: cannot get more details about this credential provider."}}},
      {"RunOnce disabled", [](UserModeTestsTest&) { SetDisableRunOnce(1); }, false, {{3, runOnce}}},
      {"RunOnce disabled, manual mode", [](UserModeTestsTest&) { SetDisableRunOnce(1); }, true, {}},
      {"RunOnce allowed", [](UserModeTestsTest&) { SetDisableRunOnce(0); }, false, {}},
      {"BitLocker on C: and D:, E: decrypted",
       [](UserModeTestsTest&) {
         // The instances are given in the order C:, E:, D:. E: has conversion status 0 and is left
         // out, while C: and D: are listed.
         SetEncryptableVolumes(R"({"instances": [)" + EncryptableVolume("C:", "aaaa", 1) + "," +
                               EncryptableVolume("E:", "eeee", 0) + "," + EncryptableVolume("D:", "dddd", 2) + "]}");
       },
       false,
       {{3, u"Microsoft BitLocker encryption detected on following volumes:\n    C:\\\n    D:\\"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // A fatal assertion inside SetUp only returns from SetUp, so the loop checks for it here and
    // stops.
    if (HasFatalFailure()) return;
    c.adjust(*this);
    Report report;
    EXPECT_EQ(RunAvailableTests(report, c.manual), 0);
    std::vector<IssueRow> expected = c.issues;
    std::u16string dir = WindowsPath("");
    if (dir.empty() || dir.back() != u'\\') dir += u'\\';
    for (IssueRow& row : expected) {
      if (const auto at = row.text.find(u"<dir>\\"); at != std::u16string::npos) row.text.replace(at, 6, dir);
    }
    EXPECT_EQ(Issues(report), expected);
  }
  // The unreadable model loses only that finding.
  EXPECT_TRUE(tracer_.Contains("`anonymous-namespace'::TestForVertex2Issue("));
  EXPECT_TRUE(tracer_.Contains("), result code is 0x80010100 Could not get model for disk \\\\.\\PhysicalDrive0"));
}

}  // namespace

namespace {

// The line a failing operation leaves: "<name>(<line>) returned <code> code, message: <text>".
bool TracedFailure(const compat_probe::testing::CapturingTracer& tracer, const std::string& name, const std::string& code,
                const std::string& text) {
  // A match needs the tab, the name and an opening parenthesis, and also the "returned … code,
  // message:" part, all on the same line.
  for (const std::string& line : tracer.Lines()) {
    const std::size_t at = line.find("\t" + name + "(");
    if (at != std::string::npos && line.find(") returned " + code + " code, message: " + text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Compares the two names case-insensitively, because registry key names match regardless of case.
// The cast to unsigned char keeps tolower defined for bytes above 127.
bool SameName(std::string a, std::string b) {
  for (std::string* text : {&a, &b}) {
    for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return a == b;
}

// Removes an HKEY_LOCAL_MACHINE key (of the 64-bit view) with all it holds, in the description.
void DeleteKey(const std::u16string& key) {
  // Walks the key tree one path segment at a time, matching each name case-insensitively and
  // asserting that it exists. The last segment is erased from its parent's keys list. For example,
  // "A\B" finds A, moves into it, then erases B together with everything below it.
  EditDescription([&](Description& tree) {
    Description* node = &tree.get_child("registry.HKEY_LOCAL_MACHINE");
    std::string path(key.begin(), key.end());
    for (;;) {
      const std::size_t split = path.find('\\');
      const std::string name = path.substr(0, split);
      Description& keys = node->get_child("keys");
      auto it = keys.begin();
      while (it != keys.end() && !SameName(it->second.get<std::string>("name"), name)) ++it;
      ASSERT_NE(it, keys.end()) << name;
      if (split == std::string::npos) {
        keys.erase(it);
        return;
      }
      node = &it->second;
      path = path.substr(split + 1);
    }
  });
}

void ListProducts(bool enumerationFails) {
  // Installs one detector product. enumerationFails sets the flag that makes the runner fail with
  // 0x80000071 in the case below.
  EditDescription([&](Description& tree) {
    tree.put_child("competitor_software", Json(R"({"products": [{"name": "Contoso Disk Lock", "details": "5.1"}]})"));
    tree.put("competitor_software.enumeration_fails", enumerationFails);
  });
}

// Each case checks four things: the runner returns the same code it traces, the last test that ran
// is traced, the next test is not, and how many issues are left in the report.
TEST_F(UserModeTestsTest, RunnerStopsAtTheFirstFailingTestAndKeepsEarlierIssues) {
  struct Case {
    const char* name;
    std::function<void()> adjust;
    const char* code;
    const char* line;
    const char* lastTestRun;
    const char* firstTestNotRun;
    std::size_t issues;
  };
  // The third case keeps one issue, which is the product added by ListProducts(false). The fourth
  // case adds no product and keeps none.
  const Case cases[] = {
      // The support test stands in for what the endpoint will answer.
      {"all tests that can run", [] {}, "0x80000043", "Test for disk encryption support failed",
       "TestForDiskEncryptionSupport", "TestForAutorun", 0},
      {"the detector fails", [] { ListProducts(true); }, "0x80000071", "Test for incompatible software failed",
       "TestForIncompatibleSoftware", "TestForThirdPartyCredentialProviders", 0},
      {"the credential providers cannot be listed",
       [] {
         ListProducts(false);
         DeleteKey(kProvidersKey);
         // Would be a finding of the fourth test, which must not run.
         SetString(platform::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                   u"PROCESSOR_ARCHITECTURE", u"x86");
       },
       "0x80010102", "Test for 3rd party credential providers failed", "TestForThirdPartyCredentialProviders",
       "TestForKnownIssuesBySystemInformation", 1},
      {"the LogonUI key is missing",
       [] { DeleteKey(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI"); }, "0x80010102",
       "Test for 3rd party credential providers failed", "TestForThirdPartyCredentialProviders",
       "TestForKnownIssuesBySystemInformation", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (HasFatalFailure()) return;
    c.adjust();
    // The trace is cleared after the edits, so the checks for tests that ran and did not run cover
    // this case alone.
    tracer_.Clear();
    FdeEnvironment environment;
    Report report;
    EXPECT_EQ(static_cast<std::uint32_t>(PerformUserModeTests(environment, report, false)),
              std::stoul(c.code, nullptr, 16));
    EXPECT_TRUE(TracedFailure(tracer_, "PerformUserModeTests", c.code, c.line));
    EXPECT_TRUE(tracer_.Contains(std::string("\t") + c.lastTestRun + "("));
    EXPECT_FALSE(tracer_.Contains(std::string("\t") + c.firstTestNotRun + "("));
    EXPECT_EQ(report.issues().size(), c.issues);
  }
  // Because the trace is cleared for each case, these lines can only come from the last case, the
  // missing LogonUI key.
  EXPECT_TRUE(TracedFailure(tracer_, "`anonymous-namespace'::GetLastLoggedOnProviderGuid", "0x80010102",
                         "Could not open LogonUI key"));
  EXPECT_TRUE(TracedFailure(tracer_, "TestForThirdPartyCredentialProviders", "0x80010102",
                         "GetLastLoggerOnProviderGuid failed"));
}

TEST_F(UserModeTestsTest, CredentialProviderNamesAndLibraryPaths) {
  const std::u16string known = u"{60b78e88-ead8-445c-9cfd-0b87f74ea6cd}";
  const std::u16string noDetails = u"\nError: cannot get more details about this credential provider.";
  struct Case {
    const char* name;
    std::u16string subKey;
    std::u16string libraryValue;  // REG_EXPAND_SZ when it holds a '%'
    std::vector<IssueRow> issues;
    const char* traced;
  };
  // The known id matches regardless of case, but only with braces; without them it counts as
  // unknown. A bare file name resolves to system32, and a value holding % is expanded. With no
  // InprocServer32 key, the issue has no file name line.
  const Case cases[] = {
      {"a known id in capitals", u"{60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}", u"", {},
       "): Found known credential provider: {60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}"},
      {"a known id without braces", u"60b78e88-ead8-445c-9cfd-0b87f74ea6cd", u"C:\\Program Files\\x.dll",
       {{1, u"Third party credential provider found:\n    File name: C:\\Program Files\\x.dll" + noDetails}},
       "): Found unknown credential provider: 60b78e88-ead8-445c-9cfd-0b87f74ea6cd"},
      {"a bare file name found on the search path", U16(kUnknownProvider), u"credprovs.dll",
       {{1, u"Third party credential provider found:\n    File name: C:\\Windows\\system32\\credprovs.dll" + noDetails}},
       "): Full path to dll: C:\\Windows\\system32\\credprovs.dll"},
      {"an expandable path", U16(kUnknownProvider), u"%SystemRoot%\\system32\\fabrikam.dll",
       {{1, u"Third party credential provider found:\n    File name: C:\\Windows\\system32\\fabrikam.dll" + noDetails}},
       "): Expanded path to dll: C:\\Windows\\system32\\fabrikam.dll"},
      {"no InprocServer32 key", U16(kUnknownProvider), u"",
       {{1, u"Third party credential provider found:\nError: cannot get more details about this credential provider."}},
       " code, message: Could not open InprocServer32 key for credential provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (HasFatalFailure()) return;
    // The providers key is emptied first, so the subkey added next is the only provider the test
    // sees.
    DeleteKey(kProvidersKey);
    SetString(platform::HKEY_LOCAL_MACHINE, kProvidersKey + u"\\" + c.subKey, u"", u"provider");
    if (!c.libraryValue.empty()) {
      // The value type depends on whether the value contains '%': REG_EXPAND_SZ if it does, REG_SZ
      // otherwise.
      const bool expand = c.libraryValue.find(u'%') != std::u16string::npos;
      ASSERT_EQ(SetRegistryValue(platform::HKEY_CLASSES_ROOT, u"CLSID\\" + c.subKey + u"\\InprocServer32", u"",
                                 expand ? platform::REG_EXPAND_SZ : platform::REG_SZ, c.libraryValue.c_str(),
                                 static_cast<std::uint32_t>((c.libraryValue.size() + 1) * 2)),
                0u);
    }
    Report report;
    // The test returns 0 in every case, even when the library lookup fails; a failure shows up
    // only as an issue without details and a trace line.
    EXPECT_EQ(TestForThirdPartyCredentialProviders(report), 0);
    EXPECT_EQ(Issues(report), c.issues);
    EXPECT_TRUE(tracer_.Contains(c.traced));
  }
}

TEST_F(UserModeTestsTest, IssueTextsReachTheReportFileWithTheirLineFeeds) {
  // Sets up four findings, one each for the software, system information, disk encryption and
  // autorun tests. They reach the file in the runner's order.
  SetString(platform::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
            u"PROCESSOR_ARCHITECTURE", u"x86");
  ListProducts(false);
  SetEncryptableVolumes(R"({"instances": [)" + EncryptableVolume("C:", "aaaa", 1) + "]}");
  SetDisableRunOnce(1);
  Report report;
  ASSERT_EQ(RunAvailableTests(report, false), 0);
  ASSERT_EQ(report.SaveToTextFileAndLog(u"compat_probe_report.txt"), 0);
  // Line feeds inside issue texts become \r\n in the file. A text ending in \n, such as the
  // software issue, is therefore followed by three \r\n, while the RunOnce text, which ends
  // without one, gets two.
  EXPECT_EQ(compat_probe::testing::ReadBytes(folder_ / "compat_probe_report.txt"),
            "\r\n"
            "------------- SUMMARY -------------\r\n\r\n"
            "Found compatibility issues.\r\n\r\n"
            "------------- ISSUES --------------\r\n\r\n"
            "* [MAJOR] Incompatible third party software detected:\r\n    Contoso Disk Lock (5.1)\r\n\r\n\r\n"
            "* [MAJOR] 32-bit UEFI firmware isn't compatible with Quintavel FDE.\r\n\r\n\r\n"
            "* [MAJOR] Microsoft BitLocker encryption detected on following volumes:\r\n    C:\\\r\n\r\n"
            "* [MAJOR] RunOnce is disabled. compat_probe can not work in automatic mode.\r\n\r\n"
            "-----------------------------------\r\n");
}

TEST_F(UserModeTestsTest, DriverPresenceIsTracedAsAWarning) {
  // The driver version in the description is 6. The test traces that version on its own line and
  // adds exactly one issue that quotes it, while still returning 0.
  EditDescription([](Description& tree) { tree.put("encryption_driver.version", 6); });
  Report report;
  ASSERT_EQ(TestForFdeDriverPresence(report), 0);
  bool warned = false;
  for (const std::string& line : tracer_.Lines()) {
    warned |= line.find("\tTestForFdeDriverPresence(") != std::string::npos &&
              line.find("): Found QVFDE of version: 6") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  ASSERT_EQ(report.issues().size(), 1u);
  EXPECT_EQ(report.issues()[0].description, u"Found active QVFDE driver, version: 6");
}

}  // namespace
