// pba.jsn: the default file byte for byte, what independent JSON readers make of the files
// we write, the strict and lenient loads, migration and the setters' invariants.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "boot/settings/pba_settings.h"
#include "memory_settings_accessor.h"
#include "settings_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {


using settings::test::HostFolder;
using settings::test::MemoryAccessor;
using settings::test::Px;
using settings::test::RunCommand;
using settings::test::Std;
using streams::test::CapturingTracer;


// Folder that holds the golden files and the member-order script.
const std::string kTestData = std::string(PROJECT_SOURCE_DIR) + "/component/fde/source/boot/settings/test/";

// A missing file gives an empty string, which then fails the golden comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Serializes into a new in-memory accessor. A failed save counts as an expectation failure and
// returns whatever text the accessor holds.
std::string Saved(const PbaSettings& settings) {
  auto accessor = MemoryAccessor();
  EXPECT_EQ(settings.Save(accessor), 0);
  return accessor->text;
}

// A settings object with every switch on and texts beyond ASCII.
void FillEverything(PbaSettings& s) {
  s.testBoot = {120, true, true, true};
  s.extendedTestBootSettings = {true, false, true, false};
  s.recommendedResolution = {true, 1024, 768};
  s.hostName = Px(u"host-\u00e9");
  s.localization = Px(u"de-DE");
  // An ASSERT in this void helper returns only from the helper, and the calling test goes on.
  ASSERT_EQ(s.EnableAutoLogon(u"admin", u"p\"w\\d\t\U0001F511"), 0);
  s.lastLogon.domainSaved = true;
  s.lastLogon.domain = Px(u"CORP");
  s.lastLogon.userNameSavingEnabled = true;
  s.lastLogon.userNameSaved = true;
  s.lastLogon.userName = Px(u"j.doe");
  InputLocales locales;
  InputLanguage language;
  language.id = 0x0407;
  language.displayName = u"Deutsch";
  language.keyboardLayouts.push_back(KeyboardLayout{0x00000407, u"Deutsch", {2, 0x31}});
  language.keyboardLayouts.push_back(KeyboardLayout{0xFFFFFFFF, u"\u0420\u0443\u0441", {0, 0}});
  locales.inputLanguages.push_back(language);
  locales.languageSwitchHotkey = {2, 0x10};
  locales.keyboardLayoutSwitchHotkey = {1, 0x10};
  locales.capsLockTurnOffHotkey = {0, 0x14};
  ASSERT_EQ(s.SetInputLocales(locales), 0);
  s.helpMessages = {u"logon\r\nhelp", u"change", u"recovery", u"token"};
}

// Checks every field against the defaults of a new object. It is used after loading the default
// file and after a refused migration.
void ExpectDefaults(const PbaSettings& s) {
  EXPECT_EQ(s.version, 6u);
  EXPECT_EQ(s.testBoot.timeoutSeconds, 300u);
  EXPECT_FALSE(s.testBoot.testMode || s.testBoot.precheckMode || s.testBoot.forceFail);
  EXPECT_FALSE(s.extendedTestBootSettings.shouldTestKeyboard || s.extendedTestBootSettings.shouldTestMouse ||
               s.extendedTestBootSettings.shouldTestTokens || s.extendedTestBootSettings.shouldTestNetwork);
  EXPECT_FALSE(s.recommendedResolution.enabled);
  EXPECT_EQ(s.recommendedResolution.width, 800);
  EXPECT_EQ(s.recommendedResolution.height, 600);
  EXPECT_TRUE(s.hostName.empty() && s.localization.empty());
  EXPECT_FALSE(s.autoLogon.enabled);
  EXPECT_TRUE(s.autoLogon.login.empty() && s.autoLogon.password.empty());
  EXPECT_FALSE(s.lastLogon.domainSaved || s.lastLogon.userNameSavingEnabled || s.lastLogon.userNameSaved);
  EXPECT_TRUE(s.inputLocales.inputLanguages.empty());
  EXPECT_EQ(s.inputLocales.capsLockTurnOffHotkey.key, 0);
  EXPECT_TRUE(s.helpMessages.tokenLogonHelp.empty());
}

// jq, Python's json.tool and the member-order check on a file we wrote.
void ExpectIndependentReadersAccept(const std::string& text) {
  HostFolder folder;
  folder.Write("pba.jsn", text);
  const std::string file = folder.Host("pba.jsn").string();
  std::string output;
  EXPECT_EQ(RunCommand("jq . '" + file + "'", &output), 0) << output;
  EXPECT_EQ(RunCommand("python3 -m json.tool '" + file + "'", &output), 0) << output;
  EXPECT_EQ(RunCommand("python3 '" + kTestData + "check_pba_json.py' '" + file + "'", &output), 0) << output;
}

// The default save must match the golden file byte for byte, leave out the credential and
// last-logon members that are switched off, and load back as defaults. The stale host name shows
// that Load overwrites values rather than merging them.
TEST(PbaSettingsTest, DefaultFileIsTheGoldenOneAndLoadsBackAsDefaults) {
  const PbaSettings defaults;
  const std::string text = Saved(defaults);
  const std::string golden = ReadFile(kTestData + "testdata/default_pba.jsn");
  EXPECT_EQ(text, golden);
  for (const char* absent : {"\"login\"", "\"password\"", "\"domain\"", "\"userNameSaved\"", "\"userName\""}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  ExpectIndependentReadersAccept(text);
  PbaSettings loaded;
  loaded.hostName = Px(u"stale");
  ASSERT_EQ(loaded.Load(MemoryAccessor(text), false), 0);
  ExpectDefaults(loaded);
}

// jq has to decode the escaped password and print the largest layout id as 4294967295. A reload
// followed by a save has to reproduce the text exactly.
TEST(PbaSettingsTest, EverythingRoundTripsAndReadersAgree) {
  PbaSettings full;
  FillEverything(full);
  const std::string text = Saved(full);
  ExpectIndependentReadersAccept(text);
  std::string output;
  HostFolder folder;
  folder.Write("pba.jsn", text);
  ASSERT_EQ(RunCommand("jq -r '.pba.autoLogon.password, .pba.inputLocales.inputLanguages[0].keyboardLayouts[1].id' '" +
                           folder.Host("pba.jsn").string() + "'",
                       &output),
            0);
  EXPECT_EQ(output, "p\"w\\d\t\xF0\x9F\x94\x91\n4294967295\n");

  PbaSettings loaded;
  ASSERT_EQ(loaded.Load(MemoryAccessor(text), false), 0);
  EXPECT_EQ(Saved(loaded), text);
  EXPECT_TRUE(loaded.testBoot.forceFail);
  EXPECT_EQ(Std(loaded.autoLogon.password), u"p\"w\\d\t\U0001F511");
  EXPECT_EQ(Std(loaded.hostName), u"host-\u00e9");
  ASSERT_EQ(loaded.inputLocales.inputLanguages.size(), 1u);
  EXPECT_EQ(loaded.inputLocales.inputLanguages[0].keyboardLayouts[1].id, 0xFFFFFFFFu);
  EXPECT_EQ(Std(loaded.helpMessages.passwordLogonHelp), u"logon\r\nhelp");
}

// Replaces only the first match. A pattern that is not found is reported, and the text comes back
// unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(PbaSettingsTest, LoadCases) {
  PbaSettings full;
  FillEverything(full);
  const std::string base = Saved(full);
  const std::string v6 = "\"version\":\t6";
  // The network switch as the serializer writes it, including its leading comma, so removing it
  // keeps the JSON valid. v5 is the full text with this switch removed and version 5 set.
  const std::string network = ",\n\t\t\t\"shouldTestNetwork\":\tfalse";
  const std::string v5 = Replaced(Replaced(base, network, ""), v6, "\"version\":\t5");
  struct Case {
    const char* name;
    std::string text;
    bool lenient;
    ulo::ResultCode result;
    const char* trace;
  };
  // 1031 is 0x0407, the language id FillEverything sets. 4294967295 is 0xFFFFFFFF, the second
  // layout's id. The empty-languages case puts an empty inputLanguages in front of the renamed
  // original array and expects it to load. A float anywhere fails the load as a whole.
  const Case cases[] = {
      {"current", base, false, 0, nullptr},
      {"v6 without a switch", Replaced(base, network, ""), false, ulo::result::kNotFound, "Failed to get shouldTestNetwork"},
      {"v5 strict", v5, false, ulo::result::kInvalidVersion, "Could not load settings from previous version 5"},
      {"v5 lenient", v5, true, 0, nullptr},
      {"v4 lenient", Replaced(v5, "\"version\":\t5", "\"version\":\t4"), true, 0, nullptr},
      {"v7", Replaced(base, v6, "\"version\":\t7"), true, ulo::result::kInvalidVersion,
       "Could not load settings from future version 7"},
      {"v7 with nothing else", "{\"pba\": {\"version\": 7}}", true, ulo::result::kInvalidVersion, "future version 7"},
      {"version -1", Replaced(base, v6, "\"version\":\t-1"), true, ulo::result::kInvalidArgument, "Failed to parse version"},
      {"version string", Replaced(base, v6, "\"version\":\t\"6\""), false, ulo::result::kInvalidType, "Failed to parse version"},
      {"no pba", "{\"PBA2\": {}}", false, ulo::result::kNotFound, "pba should be object"},
      {"width 65536", Replaced(base, "1024", "65536"), false, ulo::result::kInvalidArgument, "Failed to parse width"},
      {"width 65535", Replaced(base, "1024", "65535"), false, 0, nullptr},
      {"language id 70000", Replaced(base, "\"id\":\t1031", "\"id\":\t70000"), false, ulo::result::kUnexpected,
       "Language id should be 16-bit unsigned"},
      {"language id -1", Replaced(base, "\"id\":\t1031", "\"id\":\t-1"), false, ulo::result::kUnexpected,
       "Language id should be 16-bit unsigned"},
      {"layout id 2^32", Replaced(base, "4294967295", "4294967296"), false, ulo::result::kUnexpected,
       "Layout id should be 32-bit unsigned"},
      {"hot key 65536", Replaced(base, "\"key\":\t20", "\"key\":\t65536"), false, ulo::result::kUnexpected,
       "key should be 16-bit integer"},
      {"modifiers bool", Replaced(base, "\"modifiers\":\t1", "\"modifiers\":\ttrue"), false, ulo::result::kInvalidType,
       "modifiers should be integer"},
      {"language not an object", Replaced(base, "\"inputLanguages\":\t[{", "\"inputLanguages\":\t[\"x\", {"), false,
       ulo::result::kInvalidType, "inputLanguages should contain objects"},
      {"empty languages", "{\"pba\": " + Replaced(base.substr(base.find("{", 1)), "\"inputLanguages\":\t[{",
                                                "\"inputLanguages\":\t[], \"x\": [{"),
       false, 0, nullptr},
      {"password missing", Replaced(base, "\"password\"", "\"passw0rd\""), false, ulo::result::kNotFound,
       "password should be string"},
      {"host name in other case", Replaced(base, "\"hostName\"", "\"HostName\""), false, 0, nullptr},
      {"float anywhere", Replaced(base, "\"timeoutSeconds\":\t120", "\"timeoutSeconds\":\t120.0"), false,
       ulo::result::kInvalidResult, "Failed to load PBA settings"},
  };
  // Each case gets a new tracer and settings object, so its trace and result stand alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingTracer tracer;
    PbaSettings settings;
    EXPECT_EQ(settings.Load(MemoryAccessor(c.text), c.lenient), c.result);
    if (c.trace != nullptr) {
      EXPECT_TRUE(tracer.Contains(c.trace)) << c.trace;
    }
  }

  // A lenient version-5 load keeps the version at 5 and leaves the extended switches as they were.
  // Such an object refuses to be saved.
  PbaSettings old;
  old.extendedTestBootSettings.shouldTestMouse = true;
  ASSERT_EQ(old.Load(MemoryAccessor(v5), true), 0);
  EXPECT_EQ(old.version, 5u);
  EXPECT_TRUE(old.extendedTestBootSettings.shouldTestMouse) << "a version-5 load leaves the switches alone";
  EXPECT_FALSE(old.extendedTestBootSettings.shouldTestKeyboard);
  EXPECT_EQ(old.Save(MemoryAccessor()), ulo::result::kInvalidVersion);

  // A member name in a different case still loads. Saving writes the serializer's own spelling, so
  // the output equals base.
  PbaSettings renamed;
  ASSERT_EQ(renamed.Load(MemoryAccessor(Replaced(base, "\"hostName\"", "\"HostName\"")), false), 0);
  EXPECT_EQ(Saved(renamed), base) << "written back with its own spelling";
}

// Features that are switched off are loaded without parsing their members, even ill-typed ones
// such as a numeric login or domain, and their values in memory are cleared. Modifiers of 65535
// and an empty language list are accepted, and unknown members are dropped when saving.
TEST(PbaSettingsTest, SwitchedOffMembersAreIgnoredAndEmptied) {
  const std::string text = R"({"pba": {"version": 6,
    "testBoot": {"timeoutSeconds": 0, "testMode": true, "precheckMode": false, "forceFail": false,
                 "shouldTestKeyboard": true, "shouldTestMouse": true, "shouldTestTokens": true, "shouldTestNetwork": true},
    "recommendedResolution": {"enabled": false, "width": 0, "height": 65535},
    "hostName": "h", "localization": "",
    "autoLogon": {"enabled": false, "login": 5},
    "lastLogon": {"domainSaved": false, "domain": 7, "userNameSavingEnabled": false, "userNameSaved": true, "userName": "x"},
    "inputLocales": {"inputLanguages": [], "languageSwitchHotkey": {"key": 0, "modifiers": 65535},
                     "keyboardLayoutSwitchHotkey": {"key": 0, "modifiers": 0}, "capsLockTurnOffHotkey": {"key": 0, "modifiers": 0}},
    "helpMessages": {"passwordLogonHelp": "", "passwordChangeHelp": "", "passwordRecoveryHelp": "", "tokenLogonHelp": ""},
    "unknown": {"ignored": true}}})";
  PbaSettings settings;
  FillEverything(settings);
  ASSERT_EQ(settings.Load(MemoryAccessor(text), false), 0);
  EXPECT_FALSE(settings.autoLogon.enabled);
  EXPECT_TRUE(settings.autoLogon.login.empty() && settings.autoLogon.password.empty());
  EXPECT_FALSE(settings.lastLogon.domainSaved || settings.lastLogon.userNameSaved);
  EXPECT_TRUE(settings.lastLogon.domain.empty() && settings.lastLogon.userName.empty());
  EXPECT_TRUE(settings.inputLocales.inputLanguages.empty());
  EXPECT_EQ(settings.inputLocales.languageSwitchHotkey.modifiers, 65535);
  EXPECT_EQ(Saved(settings).find("unknown"), std::string::npos);
}

// A wrongly typed help message makes the load fail with kInvalidType, and all four messages keep
// their earlier values.
TEST(PbaSettingsTest, HelpMessagesChangeTogetherOrNotAtAll) {
  PbaSettings full;
  FillEverything(full);
  const std::string text = Replaced(Saved(full), "\"tokenLogonHelp\":\t\"token\"", "\"tokenLogonHelp\":\t3");
  PbaSettings settings;
  settings.helpMessages = {u"a", u"b", u"c", u"d"};
  CapturingTracer tracer;
  EXPECT_EQ(settings.Load(MemoryAccessor(text), false), ulo::result::kInvalidType);
  EXPECT_TRUE(tracer.Contains("tokenLogonHelp should be string"));
  EXPECT_TRUE(tracer.Contains("Failed to parse helpMessages"));
  EXPECT_EQ(Std(settings.helpMessages.passwordLogonHelp), u"a");
  EXPECT_EQ(Std(settings.helpMessages.tokenLogonHelp), u"d");
}

// Version 4 is refused and the target keeps its defaults. Version 5 copies everything except
// forceFail and moves the version to 6. Comparing the saves once the source's version and
// forceFail match shows that every other field is equal.
TEST(PbaSettingsTest, MigrateFromCarriesAllButForceFailAndRefusesUnknownVersions) {
  PbaSettings older;
  FillEverything(older);
  older.version = 4;
  PbaSettings current;
  {
    CapturingTracer tracer;
    EXPECT_EQ(current.MigrateFrom(older), ulo::result::kInvalidVersion);
    EXPECT_TRUE(tracer.Contains("Don't know how to migrate from version 4"));
  }
  ExpectDefaults(current);

  older.version = 5;
  CapturingTracer tracer;
  ASSERT_EQ(current.MigrateFrom(older), 0);
  EXPECT_TRUE(tracer.Contains("Migrating PBA settings from V5"));
  EXPECT_EQ(current.version, 6u);
  EXPECT_FALSE(current.testBoot.forceFail);
  older.version = 6;
  older.testBoot.forceFail = false;
  EXPECT_EQ(Saved(current), Saved(older));

  // The copy owns its texts.
  older.autoLogon.password.erase(0, 1);
  EXPECT_EQ(Std(current.autoLogon.password), u"p\"w\\d\t\U0001F511");
  // Migrating an object from itself is allowed and is traced as the current version.
  ASSERT_EQ(current.MigrateFrom(current), 0);
  EXPECT_TRUE(tracer.Contains("Migrating PBA settings from V6 (current)"));
}

// A failed SetInputLocales keeps the old locales. Turning name saving off clears the name, and
// DisableAutoLogon clears both credentials. An empty password is still written to the file.
TEST(PbaSettingsTest, SettersKeepTheInvariants) {
  PbaSettings settings;
  FillEverything(settings);

  InputLocales bad;
  {
    CapturingTracer tracer;
    EXPECT_EQ(settings.SetInputLocales(bad), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Input locales check failed"));
  }
  EXPECT_EQ(settings.inputLocales.inputLanguages.size(), 1u) << "kept";

  settings.SetLastUserNameSavingEnabled(true);
  EXPECT_EQ(Std(settings.lastLogon.userName), u"j.doe");
  settings.SetLastUserNameSavingEnabled(false);
  EXPECT_FALSE(settings.lastLogon.userNameSaved);
  EXPECT_TRUE(settings.lastLogon.userName.empty());

  settings.DisableAutoLogon();
  EXPECT_FALSE(settings.autoLogon.enabled);
  EXPECT_TRUE(settings.autoLogon.login.empty() && settings.autoLogon.password.empty());
  ASSERT_EQ(settings.EnableAutoLogon(u"u", u""), 0);
  EXPECT_TRUE(settings.autoLogon.enabled);
  EXPECT_EQ(Std(settings.autoLogon.login), u"u");
  EXPECT_NE(Saved(settings).find("\"password\":\t\"\""), std::string::npos);
}

}  // namespace
}  // namespace fde::boot
