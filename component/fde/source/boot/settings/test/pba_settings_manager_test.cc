// The settings manager over pre-boot volumes: write-through of every change, validation,
// migration from an older volume, and the file as independent FAT tools see it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "boot/pbe_volume.h"
#include "boot/settings/pba_settings_manager.h"
#include "boot/test/image_file_sector_stream.h"
#include "ft/volume_header.h"
#include "settings_test_support.h"
#include "streams/create_relative_sector_stream.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {


using settings::test::HostFolder;
using settings::test::MemoryVolume;
using settings::test::Px;
using settings::test::RunCommand;
using settings::test::Std;
using settings::test::W;
using streams::test::CapturingTracer;


// The settings file of a volume through the volume accessor.
std::shared_ptr<settings::ISettingsAccessor> AccessorOf(MemoryVolume& volume) {
  // Opens kPbaSettingsPath on the volume. A failure counts as a test failure and the pointer is
  // returned as it is.
  std::shared_ptr<settings::ISettingsAccessor> accessor;
  EXPECT_EQ(settings::CreateSettingsAccessor(&volume.volume(), kPbaSettingsPath, accessor), 0);
  return accessor;
}

// A volume holding "\pba\pba.jsn" with the settings given (defaults when none).
void Deploy(MemoryVolume& volume, const PbaSettings& settings = PbaSettings()) {
  // Creates the directory and an empty settings file before saving. The write-through test shows
  // that a save fails once the file is missing.
  ASSERT_EQ(volume->CreateDirectoryNode(u"\\pba"), 0);
  ASSERT_EQ(volume->CreateFileNode(kPbaSettingsPath, 0), 0);
  ASSERT_EQ(settings.Save(AccessorOf(volume)), 0);
}

// What a fresh strict load of the volume's file gives.
std::unique_ptr<PbaSettings> Reload(MemoryVolume& volume) {
  auto settings = std::make_unique<PbaSettings>();
  // Passes false for leniency, so only the current version loads. A failure is only EXPECTed, so
  // the object can come back partly filled.
  EXPECT_EQ(settings->Load(AccessorOf(volume), false), 0);
  return settings;
}

std::string FileOf(MemoryVolume& volume) { return volume.Read(kPbaSettingsPath).value_or("<none>"); }

// Before Load, every call returns kInvalidState and the file on the volume stays byte for byte the
// same.
TEST(PbaSettingsManagerTest, NothingChangesBeforeALoad) {
  MemoryVolume volume;
  Deploy(volume);
  const std::string before = FileOf(volume);
  PbaSettingsManager manager(&volume.volume());
  CapturingTracer tracer;
  EXPECT_EQ(manager.SetHostName(W(u"host")), ulo::result::kInvalidState);
  EXPECT_EQ(manager.SetTestBootMode(kPrecheckOperationMode), ulo::result::kInvalidState);
  ExtendedTestBootSettings tests;
  EXPECT_EQ(manager.GetExtendedTestBootSettings(tests), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer.Contains("Settings not loaded"));
  EXPECT_TRUE(tracer.Contains("Settings validation failed"));
  EXPECT_EQ(FileOf(volume), before);
}

// Every setter is checked with a fresh strict load of the file. This proves the change reached the
// volume and not only the manager's copy in memory.
TEST(PbaSettingsManagerTest, EverySetterWritesThrough) {
  MemoryVolume volume;
  PbaSettings initial;
  initial.testBoot.testMode = true;
  initial.lastLogon = {false, {}, true, true, Px(u"old.user")};
  Deploy(volume, initial);
  PbaSettingsManager manager(&volume.volume());
  ASSERT_EQ(manager.Load(), 0);
  EXPECT_TRUE(manager.loaded());

  // A lambda, so each check reads the file as it is at that moment.
  const auto reloaded = [&] { return Reload(volume); };

  ASSERT_EQ(manager.SetLastUserNameSavingEnabled(true), 0);
  EXPECT_EQ(Std(reloaded()->lastLogon.userName), u"old.user") << "true leaves the name";
  ASSERT_EQ(manager.SetLastUserNameSavingEnabled(false), 0);
  auto now = reloaded();
  EXPECT_FALSE(now->lastLogon.userNameSaved);
  EXPECT_TRUE(now->lastLogon.userName.empty());

  ASSERT_EQ(manager.SetHostName(W(u"WS-\u00e9")), 0);
  ASSERT_EQ(manager.SetDefaultDomainName(W(u"")), 0);
  now = reloaded();
  EXPECT_EQ(Std(now->hostName), u"WS-\u00e9");
  EXPECT_TRUE(now->lastLogon.domainSaved) << "an empty domain is still saved";

  ASSERT_EQ(manager.SetTestBootMode(kPrecheckOperationMode), 0);
  EXPECT_TRUE(reloaded()->testBoot.precheckMode);
  // Test boot mode 0 clears precheckMode. The testMode set in the initial settings is expected to
  // stay as it was.
  ASSERT_EQ(manager.SetTestBootMode(0), 0);
  now = reloaded();
  EXPECT_FALSE(now->testBoot.precheckMode);
  EXPECT_TRUE(now->testBoot.testMode) << "never touched";

  ASSERT_EQ(manager.SetExtendedTestBootSettings({true, true, true, false}), 0);
  ASSERT_EQ(manager.SetHelpMessages(W(u"1"), W(u"2"), W(u"3"), W(u"4")), 0);
  InputLocales locales;
  InputLanguage language;
  language.id = 0x0409;
  language.keyboardLayouts.push_back(KeyboardLayout{0x409, u"US", {}});
  locales.inputLanguages.push_back(language);
  ASSERT_EQ(manager.SetInputLocales(locales), 0);
  // Takes a snapshot of the file, so the failing SetInputLocales call with an empty InputLocales
  // can be shown to leave it unchanged.
  const std::string saved = FileOf(volume);
  EXPECT_LT(manager.SetInputLocales(InputLocales{}), 0);
  EXPECT_EQ(FileOf(volume), saved) << "a failed check saves nothing";

  now = reloaded();
  EXPECT_TRUE(now->extendedTestBootSettings.shouldTestTokens);
  EXPECT_EQ(Std(now->helpMessages.tokenLogonHelp), u"4");
  EXPECT_EQ(now->inputLocales.inputLanguages.size(), 1u);

  // Reading the extended switches writes nothing.
  ASSERT_EQ(volume->DeleteNode(kPbaSettingsPath), 0);
  ExtendedTestBootSettings tests;
  ASSERT_EQ(manager.GetExtendedTestBootSettings(tests), 0);
  EXPECT_TRUE(tests.shouldTestKeyboard && !tests.shouldTestNetwork);
  EXPECT_FALSE(volume.Read(kPbaSettingsPath).has_value());
  EXPECT_LT(manager.UpdateLocalizationsAndLayouts(), 0) << "the file must exist to be saved";
}

// A version-5 file: strict Load refuses it and leaves the manager unloaded, while LoadOldSettings
// accepts it. MigrateFrom takes over the host name but not forceFail. A version-4 file cannot be
// migrated at all.
TEST(PbaSettingsManagerTest, OlderVersionsLoadOnlyForMigration) {
  MemoryVolume old_volume;
  ASSERT_EQ(old_volume->CreateDirectoryNode(u"\\pba"), 0);
  PbaSettings v6;
  v6.testBoot.forceFail = true;
  v6.hostName = Px(u"old-host");
  std::string text;
  {
    MemoryVolume scratch;
    Deploy(scratch, v6);
    text = FileOf(scratch);
  }
  // The version member is edited in the saved text. The pattern is 12 characters long (the quoted
  // name takes 9, then colon, tab and digit), and the replacement has the same length, so the
  // offset stays valid.
  const auto at = text.find("\"version\":\t6");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 12, "\"version\":\t5");
  old_volume.Write(kPbaSettingsPath, text);

  PbaSettingsManager strict(&old_volume.volume());
  EXPECT_EQ(strict.Load(), ulo::result::kInvalidVersion);
  EXPECT_FALSE(strict.loaded());
  PbaSettings lenient;
  ASSERT_EQ(LoadOldSettings(&old_volume.volume(), lenient), 0);
  EXPECT_EQ(lenient.version, 5u);

  // The target manager is loaded first, as MigrateFrom runs on loaded settings.
  MemoryVolume volume;
  Deploy(volume);
  PbaSettingsManager manager(&volume.volume());
  ASSERT_EQ(manager.Load(), 0);
  CapturingTracer tracer;
  ASSERT_EQ(manager.MigrateFrom(old_volume.volume()), 0);
  EXPECT_TRUE(tracer.Contains("Loaded old settings, version 5"));
  EXPECT_TRUE(tracer.Contains("PBA settings migration done"));
  const auto after = Reload(volume);
  EXPECT_EQ(Std(after->hostName), u"old-host");
  EXPECT_FALSE(after->testBoot.forceFail);

  // A version-4 file loads leniently but cannot be migrated; the legacy files are not tried.
  text.replace(at, 12, "\"version\":\t4");
  old_volume.Write(kPbaSettingsPath, text);
  EXPECT_EQ(manager.MigrateFrom(old_volume.volume()), ulo::result::kInvalidVersion);
  // The tracer has collected both migrations, so this shows that neither of them fell back to the
  // legacy files.
  EXPECT_FALSE(tracer.Contains("legacy format"));
}

// If the old volume has no pba.jsn, MigrateFrom tries the legacy files instead. It fails because
// settings.bin is missing too, and the target file stays unchanged.
TEST(PbaSettingsManagerTest, WithoutPbaJsnTheLegacyFilesAreTried) {
  MemoryVolume old_volume;  // empty: no pba.jsn, no settings.bin
  MemoryVolume volume;
  Deploy(volume);
  const std::string before = FileOf(volume);
  PbaSettingsManager manager(&volume.volume());
  ASSERT_EQ(manager.Load(), 0);
  CapturingTracer tracer;
  EXPECT_LT(manager.MigrateFrom(old_volume.volume()), 0);
  EXPECT_TRUE(tracer.Contains("Trying to migrate old settings in legacy format..."));
  EXPECT_TRUE(tracer.Contains("Failed to migrate settings"));
  EXPECT_EQ(FileOf(volume), before);
}

// Autologon from a components folder on the host. The saved JSON text is searched directly, with
// the tab after the colon that the serializer writes.
TEST(PbaSettingsManagerTest, LegacyAutoLogonOfTheComponentsFolder) {
  MemoryVolume volume;
  Deploy(volume);
  PbaSettingsManager manager(&volume.volume());
  ASSERT_EQ(manager.Load(), 0);
  HostFolder components;
  components.Write("autolgn.txt", "svc\r\nS3cret!\r\n");
  ASSERT_EQ(manager.ApplyLegacyAutoLogonSettings(components.Path()), 0);
  const std::string file = FileOf(volume);
  EXPECT_NE(file.find("\"login\":\t\"svc\""), std::string::npos);
  EXPECT_NE(file.find("\"password\":\t\"S3cret!\""), std::string::npos) << "the pre-boot programs read it here";
}

// The file inside a real pre-boot volume image, read back by mtools.
TEST(PbaSettingsManagerTest, MtoolsReadsThePbaJsnOfAPreBootVolume) {
  // Skips the test if mdir or mtype cannot be found.
  if (RunCommand("command -v mdir && command -v mtype") != 0) GTEST_SKIP() << "mtools missing";
  HostFolder folder;
  const std::string image = folder.Host("disk.img").string();
  // 8192 sectors of 512 bytes make a 4 MiB image. The two 2048-sector extents start at sectors
  // 1024 and 4096, so they cover 1024–3071 and 4096–6143 and do not overlap.
  constexpr std::uint64_t kSectors = 8192;
  std::ofstream(image, std::ios::binary).close();
  std::filesystem::resize_file(image, kSectors * 512);
  auto disk = std::make_shared<test::ImageFileSectorStream>(image, kSectors);
  PbeVolume::VolumeStreams streams;
  ASSERT_EQ(streams::CreateRelativeSectorStream(disk, Extent{1024, 2048}, &streams[0]), 0);
  ASSERT_EQ(streams::CreateRelativeSectorStream(disk, Extent{4096, 2048}, &streams[1]), 0);
  std::string expected;
  {
    // The volume lives in a block, so the manager is destroyed and the volume closed before mtools
    // reads the image.
    PbeVolume volume;
    ASSERT_EQ(volume.Create(streams), 0);
    ASSERT_EQ(volume.CreateDirectoryNode(u"\\pba"), 0);
    ASSERT_EQ(volume.CreateFileNode(kPbaSettingsPath, 0), 0);
    {
      PbaSettingsManager manager(&volume);
      // Saving the defaults into the empty file first gives Load something to parse.
      ASSERT_EQ(manager.Save(), 0);
      ASSERT_EQ(manager.Load(), 0);
      ASSERT_EQ(manager.SetHostName(W(u"WS-0042")), 0);
    }
    std::shared_ptr<streams::IByteStream> file;
    ASSERT_EQ(volume.OpenFileReadOnly(kPbaSettingsPath, file), 0);
    // The expected bytes are read through the volume's own file API and later compared with what
    // mtools prints.
    expected.resize(static_cast<std::size_t>(file->GetSize()));
    ASSERT_EQ(file->Read(0, static_cast<std::uint32_t>(expected.size()), expected.data()), 0);
    file.reset();
    ASSERT_EQ(volume.Close(false), 0);
  }
  // Where the FAT lies: behind the container header, placed by the data area's partition table.
  std::ifstream in(image, std::ios::binary);
  // The container header sits at the start of the first extent, byte 1024 × 512 = 524288. The data
  // area begins GetDataOffset bytes after that.
  std::vector<char> header(ft::VolumeHeader::kSize);
  in.seekg(1024 * 512);
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  const std::uint64_t data =
      1024 * 512 +
      ft::VolumeHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(header.data())).GetDataOffset();
  std::uint8_t mbr[512];
  in.seekg(static_cast<std::streamoff>(data));
  in.read(reinterpret_cast<char*>(mbr), 512);
  // The first sector of the data area is an MBR. Bytes 0x1C6–0x1C9 hold the first entry's
  // little-endian start sector. The top byte is widened to uint32 before the 24-bit shift so the
  // shift stays unsigned.
  const std::uint32_t first = mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16 | std::uint32_t{mbr[0x1C9]} << 24;
  // The mtools image@@offset syntax points at the FAT partition. MTOOLSRC=/dev/null keeps user
  // configuration out, and %s receives the tool name.
  const std::string target = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null %s -i '" + image + "@@" +
                             std::to_string(data + std::uint64_t{first} * 512) + "' ";
  const auto tool = [&](const char* name, const std::string& args, std::string& output) {
    char command[1024];
    // The prefix with the tool name has to fit in 1024 bytes, otherwise snprintf cuts it off.
    std::snprintf(command, sizeof command, target.c_str(), name);
    return RunCommand(command + args, &output);
  };
  std::string listing;
  ASSERT_EQ(tool("mdir", "-b ::/PBA", listing), 0) << listing;
  EXPECT_NE(listing.find("PBA.JSN"), std::string::npos) << listing;
  std::string typed;
  ASSERT_EQ(tool("mtype", "::/PBA/PBA.JSN", typed), 0) << typed;
  EXPECT_EQ(typed, expected);
  EXPECT_NE(typed.find("\"hostName\":\t\"WS-0042\""), std::string::npos);
}

}  // namespace
}  // namespace fde::boot
