// Migration from the legacy settings files, over fixtures made by make_legacy_fixtures.py.

#include <gtest/gtest.h>

#include <string>

#include "boot/settings/legacy_settings_bin.h"
#include "boot/settings/legacy_settings_migration.h"
#include "settings_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {


using settings::test::HostFolder;
using settings::test::MemoryVolume;
using settings::test::Px;
using settings::test::RunCommand;
using settings::test::Std;
using streams::test::CapturingTracer;


// Path of the Python script that SetUp runs to write the fixture files. PROJECT_SOURCE_DIR has to
// be defined as a macro when this file is compiled.
const std::string kScript =
    std::string(PROJECT_SOURCE_DIR) + "/component/fde/source/boot/settings/test/make_legacy_fixtures.py";

// Before each test, writes every legacy fixture into a new host folder. Place and PlaceAll then
// copy those fixtures onto an in-memory volume under the legacy paths that the migration reads.
class LegacyMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string output;
    // The script gets the fixture folder's root as its only argument. A non-zero exit stops the
    // test and prints the script's output.
    ASSERT_EQ(RunCommand("python3 '" + kScript + "' '" + fixtures_.Host("").string() + "'", &output), 0) << output;
  }

  // A fixture that is missing turns into the marker text rather than stopping the test, so a wrong
  // name reaches the migration as a bad file, not as an absent one.
  std::string Fixture(const std::string& name) { return fixtures_.Read(name).value_or("<missing fixture>"); }

  // An old volume holding the given fixtures under their legacy names.
  void Place(const std::u16string& path, const std::string& fixture) { Place(volume_, path, fixture); }
  // Later tests also call this on a path that PlaceAll has already filled, to put a broken or
  // empty variant of that file there.
  void Place(MemoryVolume& volume, const std::u16string& path, const std::string& fixture) {
    volume.Write(path, Fixture(fixture));
  }
  void PlaceAll() { PlaceAll(volume_); }
  // Places all eight legacy files: the binary settings file, the last user and the last domain,
  // four help texts under \pba\help, and the autologon file.
  void PlaceAll(MemoryVolume& volume) {
    Place(volume, u"\\pba\\settings.bin", "settings.bin");
    Place(volume, u"\\pba\\last_usr.txt", "last_usr.txt");
    Place(volume, u"\\pba\\last_dmn.txt", "last_dmn.txt");
    Place(volume, u"\\pba\\help\\pwd_lgn.txt", "pwd_lgn.txt");
    Place(volume, u"\\pba\\help\\pwd_chng.txt", "pwd_chng.txt");
    Place(volume, u"\\pba\\help\\pwd_rcv.txt", "pwd_rcv.txt");
    Place(volume, u"\\pba\\help\\tkn_lgn.txt", "tkn_lgn.txt");
    Place(volume, u"\\pba\\autolgn.txt", "autolgn.txt");
  }

  // Host folder that SetUp fills with the fixtures; Fixture reads from it.
  HostFolder fixtures_;
  // Volume used by the one-argument Place and PlaceAll. The tests that loop over cases build a new
  // volume for each case, so no case sees files left by another.
  MemoryVolume volume_;
};

// With all eight files present, migration returns 0. It fills the host name and the locales from
// settings.bin, the last user and domain, the help texts and the autologon. The checks also cover
// what the trace must contain and what it must not contain.
TEST_F(LegacyMigrationTest, EveryFileIsCarriedOver) {
  PlaceAll();
  PbaSettings settings;
  CapturingTracer tracer;
  ASSERT_EQ(MigrateSettingsFromLegacyFormat(volume_.volume(), settings), 0);
  EXPECT_EQ(Std(settings.hostName), u"PC-\U0001F600");
  const InputLocales& locales = settings.inputLocales;
  // Two languages are expected. The second one has two layouts, and the checks look into both
  // layouts for names, ids and the per-layout select hotkey.
  ASSERT_EQ(locales.inputLanguages.size(), 2u);
  EXPECT_EQ(locales.inputLanguages[0].id, 0x0409);
  EXPECT_EQ(Std(locales.inputLanguages[1].displayName), u"Русский");
  ASSERT_EQ(locales.inputLanguages[1].keyboardLayouts.size(), 2u);
  EXPECT_EQ(locales.inputLanguages[1].keyboardLayouts[1].id, 0x00010409u);
  EXPECT_EQ(Std(locales.inputLanguages[1].keyboardLayouts[0].displayName), u"Русская");
  EXPECT_EQ(locales.inputLanguages[1].keyboardLayouts[0].selectHotkey.key, 0x32);
  EXPECT_EQ(locales.inputLanguages[1].keyboardLayouts[0].selectHotkey.modifiers, 2);
  EXPECT_EQ(locales.keyboardLayoutSwitchHotkey.modifiers, 1);
  EXPECT_EQ(locales.keyboardLayoutSwitchHotkey.key, 0x10);
  EXPECT_TRUE(settings.lastLogon.userNameSavingEnabled && settings.lastLogon.userNameSaved);
  EXPECT_EQ(Std(settings.lastLogon.userName), u"j.doe");
  EXPECT_TRUE(settings.lastLogon.domainSaved);
  EXPECT_EQ(Std(settings.lastLogon.domain), u"CORP");
  EXPECT_EQ(Std(settings.helpMessages.passwordLogonHelp), u"\uFEFFHilfe\r\nZeile 2");
  EXPECT_EQ(Std(settings.helpMessages.tokenLogonHelp), u"token");
  EXPECT_TRUE(settings.autoLogon.enabled);
  EXPECT_EQ(Std(settings.autoLogon.login), u"admin");
  EXPECT_EQ(Std(settings.autoLogon.password), u"secret ") << "blank lines skipped, nothing trimmed";
  EXPECT_TRUE(tracer.Contains("Last user name saving is enabled, name was \"j.doe\""));
  EXPECT_TRUE(tracer.Contains("Last domain was \"CORP\""));
  EXPECT_TRUE(tracer.Contains("Auto logon was enabled"));
  // Searches all the captured trace text for the password, so any trace line that repeats it makes
  // this check fail.
  EXPECT_FALSE(tracer.Contains("secret")) << "the password is never traced";
}

// Each broken or missing settings.bin makes the migration fail with its own code and trace the
// layouts-and-host-name failure. In every case the input languages stay empty.
TEST_F(LegacyMigrationTest, SettingsBinFailures) {
  struct Case {
    const char* fixture;  // null: no settings.bin at all
    ulo::ResultCode result;
  };
  // The null entry's result of 0 is not compared. For a missing file only a negative code is
  // required, because the exact code comes from the volume.
  const Case cases[] = {
      {"settings_v2.bin", ulo::result::kInvalidVersion},
      {"settings_cut.bin", ulo::result::kBufferTooSmall},
      {"settings_cut_hotkey.bin", ulo::result::kBufferTooSmall},
      {"settings_huge_count.bin", ulo::result::kBufferTooSmall},
      {"settings_empty.bin", ulo::result::kInvalidSize},
      {"settings_modifier_chord.bin", ulo::result::kInvalidArgument},
      {"settings_no_languages.bin", ulo::result::kInvalidArgument},
      {nullptr, 0},
  };
  // Each case gets a new volume that holds settings.bin at most, so only that file's handling is
  // tested. SCOPED_TRACE labels each failure with the fixture name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture != nullptr ? c.fixture : "missing");
    MemoryVolume volume;
    if (c.fixture != nullptr) volume.Write(u"\\pba\\settings.bin", Fixture(c.fixture));
    PbaSettings settings;
    CapturingTracer tracer;
    const ulo::ResultCode rc = MigrateSettingsFromLegacyFormat(volume.volume(), settings);
    if (c.fixture != nullptr) {
      EXPECT_EQ(rc, c.result);
    } else {
      EXPECT_LT(rc, 0);
    }
    EXPECT_TRUE(tracer.Contains("Failed to migrate layouts and host name from legacy format"));
    // The settings object starts with default, empty locales. Finding it still empty shows that no
    // partly parsed languages were stored.
    EXPECT_TRUE(settings.inputLocales.inputLanguages.empty()) << "locales are set only when they pass";
  }
}

// The last-logon and autologon values are filled in before migration, so the test shows that
// missing optional files clear these features rather than leaving the old values in place.
TEST_F(LegacyMigrationTest, OptionalFilesSwitchFeaturesOff) {
  PlaceAll();
  ASSERT_EQ(volume_->DeleteNode(u"\\pba\\last_usr.txt"), 0);
  ASSERT_EQ(volume_->DeleteNode(u"\\pba\\last_dmn.txt"), 0);
  ASSERT_EQ(volume_->DeleteNode(u"\\pba\\autolgn.txt"), 0);
  PbaSettings settings;
  settings.lastLogon = {true, Px(u"OLD"), true, true, Px(u"old.user")};
  // Turns autologon on so that the migration has something to turn off.
  ASSERT_EQ(settings.EnableAutoLogon(u"a", u"b"), 0);
  CapturingTracer tracer;
  ASSERT_EQ(MigrateSettingsFromLegacyFormat(volume_.volume(), settings), 0);
  EXPECT_FALSE(settings.lastLogon.userNameSavingEnabled || settings.lastLogon.userNameSaved);
  EXPECT_TRUE(settings.lastLogon.userName.empty());
  EXPECT_FALSE(settings.lastLogon.domainSaved);
  EXPECT_TRUE(settings.lastLogon.domain.empty());
  EXPECT_FALSE(settings.autoLogon.enabled);
  EXPECT_TRUE(settings.autoLogon.login.empty() && settings.autoLogon.password.empty());
  EXPECT_TRUE(tracer.Contains("Last user name saving is disabled"));
  EXPECT_TRUE(tracer.Contains("Last domain was not saved"));
  EXPECT_TRUE(tracer.Contains("Auto logon was disabled"));

  // Present but empty: saving on, no name.
  Place(u"\\pba\\last_usr.txt", "last_usr_empty.txt");
  // Runs a second migration on the same settings object and volume. Now last_usr.txt is present
  // but empty, and the two other files are still deleted.
  ASSERT_EQ(MigrateSettingsFromLegacyFormat(volume_.volume(), settings), 0);
  EXPECT_TRUE(settings.lastLogon.userNameSavingEnabled);
  EXPECT_FALSE(settings.lastLogon.userNameSaved);
  // The tracer still holds the first run's lines. This message is not the first run's "disabled"
  // message, so the check still tells the two runs apart.
  EXPECT_TRUE(tracer.Contains("Last user name saving is enabled but name was not saved"));
}

// When one text file is broken or missing, migration stops with an error. Each case names the
// trace line of the step that failed.
TEST_F(LegacyMigrationTest, BrokenTextFilesEndTheMigration) {
  struct Case {
    const char16_t* path;
    const char* fixture;  // null: delete the file
    ulo::ResultCode result;
    const char* step;
  };
  // The help-file case deletes the file, so its code comes from the file read and only its sign is
  // checked. The other three cases require an exact code.
  const Case cases[] = {
      {u"\\pba\\last_dmn.txt", "last_dmn_odd.txt", ulo::result::kInvalidSize, "Failed to migrate domain from legacy format"},
      {u"\\pba\\help\\tkn_lgn.txt", nullptr, 0, "Failed to migrate help messages from legacy format"},
      {u"\\pba\\autolgn.txt", "autolgn_login_only.txt", ulo::result::kBufferTooSmall, "Failed to read autologon password"},
      {u"\\pba\\autolgn.txt", "autolgn_login_line.txt", ulo::result::kBufferTooSmall, "Failed to read autologon password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    MemoryVolume volume;
    PlaceAll(volume);
    if (c.fixture != nullptr) {
      Place(volume, c.path, c.fixture);
    } else {
      ASSERT_EQ(volume->DeleteNode(c.path), 0);
    }
    PbaSettings settings;
    // Four different help texts are set first, so the deleted-help case can show that none of them
    // is overwritten when one of the four files cannot be read.
    settings.helpMessages = {u"a", u"b", u"c", u"d"};
    CapturingTracer tracer;
    const ulo::ResultCode rc = MigrateSettingsFromLegacyFormat(volume.volume(), settings);
    // A result of 0 in the table means that any negative code is accepted.
    if (c.result != 0) {
      EXPECT_EQ(rc, c.result);
    } else {
      EXPECT_LT(rc, 0);
    }
    EXPECT_TRUE(tracer.Contains(c.step));
    if (c.fixture == nullptr) {
      // The read error has to name the file that failed.
      EXPECT_TRUE(tracer.Contains("ReadTextFile failed. File name: \\pba\\help\\tkn_lgn.txt"));
      EXPECT_EQ(Std(settings.helpMessages.passwordLogonHelp), u"a") << "none of the four changes";
    }
  }
}

// Autologon from a host folder. A missing file is not an error and leaves autologon off. A good
// file turns it on with its login and password, and a bad file gives kInvalidArgument.
TEST_F(LegacyMigrationTest, HostAutoLogonFile) {
  HostFolder components;
  PbaSettings settings;
  {
    CapturingTracer tracer;
    ASSERT_EQ(MigrateAutoLogonFromLegacyFormat(components.Path(), settings), 0);
    EXPECT_TRUE(tracer.Contains("is not found"));
    EXPECT_FALSE(settings.autoLogon.enabled);
  }
  components.Write("autolgn.txt", Fixture("host_autolgn.txt"));
  {
    CapturingTracer tracer;
    ASSERT_EQ(MigrateAutoLogonFromLegacyFormat(components.Path(), settings), 0);
    EXPECT_TRUE(tracer.Contains("Loading autologon settings from "));
    EXPECT_TRUE(settings.autoLogon.enabled);
    EXPECT_EQ(Std(settings.autoLogon.login), u"user");
    // The expected password contains a character outside ASCII, so the host file's text has to be
    // decoded beyond ASCII.
    EXPECT_EQ(Std(settings.autoLogon.password), u"p\u00e4ssword");
  }
  components.Write("autolgn.txt", Fixture("host_autolgn_bad.txt"));
  EXPECT_EQ(MigrateAutoLogonFromLegacyFormat(components.Path(), settings), ulo::result::kInvalidArgument);
  // A folder path that already ends with a separator gets no second one.
  ulo::types::wstring_t with_separator = components.Path();
  with_separator.append(u"/");
  // Writes the good file again, because the step before left the bad one in place.
  components.Write("autolgn.txt", Fixture("host_autolgn.txt"));
  EXPECT_EQ(MigrateAutoLogonFromLegacyFormat(with_separator, settings), 0);
}

}  // namespace
}  // namespace fde::boot
