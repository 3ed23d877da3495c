// Changes to a deployed pre-boot image: the pba.jsn workers as transactions, the header
// switches, and host files going into the volume.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "boot/settings/deployed_volume.h"
#include "boot/settings/host_file_to_volume.h"
#include "boot/test/image_headers.h"
#include "deployed_image.h"
#include "settings_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {

using settings::test::DeployedImage;
using settings::test::HostFolder;
using settings::test::MemoryVolume;
using settings::test::Std;
using settings::test::W;
using streams::test::CapturingTracer;

// This is the smallest locale set the workers accept: one language with one layout and an empty
// select hot key.
InputLocales OneLanguage() {
  InputLocales locales;
  InputLanguage language;
  language.id = 0x0409;
  language.keyboardLayouts.push_back(KeyboardLayout{0x409, u"US", {}});
  locales.inputLanguages.push_back(language);
  return locales;
}

// Five workers run in turn on one image, and a fresh open then shows each setting holding its
// value, so no later worker undid an earlier one.
TEST(DeployedVolumeTest, EachWorkerChangesItsSettingAndNothingElse) {
  DeployedImage image = DeployedImage::Make();
  ASSERT_EQ(UpdatePbaHostName(image.stream, W(u"WS-0042")), 0);
  ASSERT_EQ(UpdatePbaSaveUserName(image.stream, true), 0);
  ASSERT_EQ(UpdatePbaHelpMessages(image.stream, HelpMessages{W(u"a"), W(u"b"), W(u"c"), W(u"d")}), 0);
  ASSERT_EQ(UpdatePbaInputLocales(image.stream, OneLanguage()), 0);
  ASSERT_EQ(UpdatePbaTestBootMode(image.stream, kPrecheckOperationMode), 0);
  auto settings = image.Settings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(Std(settings->hostName), u"WS-0042");
  EXPECT_TRUE(settings->lastLogon.userNameSavingEnabled);
  EXPECT_EQ(Std(settings->helpMessages.tokenLogonHelp), u"d");
  EXPECT_EQ(settings->inputLocales.inputLanguages.size(), 1u);
  EXPECT_TRUE(settings->testBoot.precheckMode);
  EXPECT_FALSE(settings->testBoot.testMode);

  // Mode 1 clears precheckMode again, so each mode value replaces the previous one.
  ASSERT_EQ(UpdatePbaTestBootMode(image.stream, 1), 0);
  EXPECT_FALSE(image.Settings()->testBoot.precheckMode);

  // Every field starts true, so the expectation passes only if the getter writes false into each
  // one.
  ExtendedTestBootSettings tests{true, true, true, true};
  ASSERT_EQ(GetExtendedTestBootSettings(image.stream, tests), 0);
  EXPECT_FALSE(tests.shouldTestKeyboard || tests.shouldTestMouse || tests.shouldTestTokens || tests.shouldTestNetwork);
}

// The full image bytes are compared before and after each failing worker, so any partial write
// would show.
TEST(DeployedVolumeTest, AFailedWorkerLeavesTheImageAsItWas) {
  DeployedImage image = DeployedImage::Make();
  ASSERT_EQ(UpdatePbaHostName(image.stream, W(u"before")), 0);
  const std::vector<std::uint8_t> before = image.memory->bytes();
  CapturingTracer tracer;
  // An empty locale set fails the locale check, and the worker returns a negative code.
  EXPECT_LT(UpdatePbaInputLocales(image.stream, InputLocales{}), 0);
  EXPECT_TRUE(tracer.Contains("SetInputLocales failed"));
  EXPECT_EQ(image.memory->bytes(), before) << "rolled back";

  // UpdatePbaSettings: the header switch goes back with pba.jsn.
  PbaSettingsUpdate update;
  update.useBiosUsbLegacySupport = true;
  update.hostName = W(u"after");
  // The default inputLocales of this update are empty, so it fails. The legacy USB header flag set
  // in the same update must stay clear as well.
  EXPECT_LT(UpdatePbaSettings(image.stream, update), 0);
  EXPECT_EQ(Std(image.Settings()->hostName), u"before");
  EXPECT_EQ(image.Startup().flags & startup_flags::kUseBiosUsbLegacySupport, 0u);
  EXPECT_EQ(image.memory->bytes(), before);

  // With a valid locale set the same update succeeds, and the file settings and the header flag
  // change together.
  update.inputLocales = OneLanguage();
  update.defaultDomainName = W(u"CORP");
  update.lastUserNameSavingEnabled = true;
  update.extendedTestBootSettings.shouldTestMouse = true;
  ASSERT_EQ(UpdatePbaSettings(image.stream, update), 0);
  auto settings = image.Settings();
  EXPECT_EQ(Std(settings->hostName), u"after");
  EXPECT_EQ(Std(settings->lastLogon.domain), u"CORP");
  EXPECT_TRUE(settings->extendedTestBootSettings.shouldTestMouse);
  EXPECT_NE(image.Startup().flags & startup_flags::kUseBiosUsbLegacySupport, 0u);
}

// Starting from flags 0x101, two header switches are turned on and off, and each update must touch
// only its own bit.
TEST(DeployedVolumeTest, HeaderSwitchesKeepTheOtherBits) {
  DeployedImage image = DeployedImage::Make(StartupSettings{0x101, 3, 0, 0, 2, 0});
  ASSERT_EQ(UpdateLogUefiHandles(image.stream, true), 0);
  // 0x101 plus the log-UEFI-handles bit gives 0x181, so that switch is bit 0x80.
  EXPECT_EQ(image.Startup().flags, 0x181u);
  ASSERT_EQ(UpdateUseBiosUsbLegacySupport(image.stream, true), 0);
  bool enabled = false;
  ASSERT_EQ(GetUseBiosUsbLegacySupport(image.stream, enabled), 0);
  EXPECT_TRUE(enabled);
  ASSERT_EQ(UpdateLogUefiHandles(image.stream, false), 0);
  ASSERT_EQ(UpdateUseBiosUsbLegacySupport(image.stream, false), 0);
  // With both switches off, the header equals the starting settings again, the other fields
  // included.
  EXPECT_EQ(image.Startup(), (StartupSettings{0x101, 3, 0, 0, 2, 0}));
}

// Under a version 5 header every getter and worker returns kInvalidResult, and the image bytes do
// not change.
TEST(DeployedVolumeTest, OlderHeadersAreRefusedUnchanged) {
  DeployedImage image = DeployedImage::Make();
  test::RewriteHeaderAsV5(image.memory->bytes(), 1);  // the same regions under a version 5 header
  const std::vector<std::uint8_t> before = image.memory->bytes();
  bool enabled = true;
  EXPECT_EQ(GetUseBiosUsbLegacySupport(image.stream, enabled), ulo::result::kInvalidResult);
  // The getter clears its output even when it refuses.
  EXPECT_FALSE(enabled);
  EXPECT_EQ(UpdateUseBiosUsbLegacySupport(image.stream, true), ulo::result::kInvalidResult);
  EXPECT_EQ(UpdatePbaSettings(image.stream, PbaSettingsUpdate{}), ulo::result::kInvalidResult);
  EXPECT_EQ(UpdatePbaHostName(image.stream, W(u"x")), ulo::result::kInvalidResult);
  EXPECT_EQ(image.memory->bytes(), before);
}

// A power cut at any write of a settings transaction: the next boot finds the old or the
// new settings, never a volume that does not load.
TEST(DeployedVolumeTest, PowerCutAtEveryWriteOfATransaction) {
  // A probe run counts the writes of one host-name transaction, so the loop can place a cut at
  // each of them.
  DeployedImage probe = DeployedImage::Make();
  ASSERT_EQ(UpdatePbaHostName(probe.stream, W(u"old")), 0);
  const std::uint64_t start = probe.faulty->write_count();
  ASSERT_EQ(UpdatePbaHostName(probe.stream, W(u"new")), 0);
  const std::uint64_t writes = probe.faulty->write_count() - start;
  // Requiring more than two writes ensures some cuts fall inside the transaction and not only at
  // its ends.
  ASSERT_GT(writes, 2u);
  // `cut` runs from 0 to `writes` inclusive, and cut == writes lets the whole transaction
  // complete.
  for (std::uint64_t cut = 0; cut <= writes; ++cut) {
    DeployedImage image = DeployedImage::Make();
    ASSERT_EQ(UpdatePbaHostName(image.stream, W(u"old")), 0);
    // Odd cut points pass 200 as the optional second argument and even ones pass none, so both
    // forms are exercised across the loop.
    image.faulty->PowerCutAfterWrites(image.faulty->write_count() + cut, cut % 2 ? std::optional<std::uint32_t>(200)
                                                                               : std::nullopt);
    // The result is ignored because an interrupted transaction may fail; only the state the next
    // open finds matters.
    UpdatePbaHostName(image.stream, W(u"new"));
    auto settings = image.Settings();
    ASSERT_NE(settings, nullptr) << "cut after " << cut << " of " << writes << " writes";
    const std::u16string host = Std(settings->hostName);
    EXPECT_TRUE(host == u"old" || host == u"new") << "cut after " << cut;
    if (cut == writes) {
      EXPECT_EQ(host, u"new");
    }
  }
}

// The cases are an empty file, one just past 4096 bytes, a short file over a longer existing
// destination, and an 8192-byte file over a short one. Each copy must match byte for byte, so a
// longer destination must be cut to the source length.
TEST(HostFileToVolumeTest, CopiesInChunksAndCutsLongerFiles) {
  HostFolder host;
  MemoryVolume volume;
  struct Case {
    std::size_t size;
    std::size_t existing;  // bytes already in the destination, 0: none
  };
  for (const Case c : {Case{0, 0}, Case{4097, 0}, Case{100, 9000}, Case{8192, 10}}) {
    std::string bytes(c.size, '\0');
    // The byte pattern depends on the index and the size, so a stale or shifted chunk would
    // differ.
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7 + c.size);
    host.Write("source.bin", bytes);
    if (c.existing != 0) volume.Write(u"\\dest.bin", std::string(c.existing, 'x'));
    ASSERT_EQ(CopyHostFileToPbeVolume(host.Path("source.bin"), u"\\dest.bin", volume.volume()), 0) << c.size;
    EXPECT_EQ(volume.Read(u"\\dest.bin"), bytes) << c.size;
    // Each case deletes the destination, so the next case alone decides whether a destination
    // already exists.
    ASSERT_EQ(volume->DeleteNode(u"\\dest.bin"), 0);
  }
  EXPECT_LT(CopyHostFileToPbeVolume(host.Path("missing.bin"), u"\\dest.bin", volume.volume()), 0);

  // 4 GiB (sparse on the host): a 32-bit count would copy nothing and call it done.
  host.Write("huge.bin", "");
  // std::filesystem::resize_file extends the empty file to exactly 2^32 bytes.
  std::filesystem::resize_file(host.Host("huge.bin"), 1ull << 32);
  // The copy is refused with kFileIsTooBig, and no destination node is left behind.
  EXPECT_EQ(CopyHostFileToPbeVolume(host.Path("huge.bin"), u"\\huge.bin", volume.volume()), ulo::result::kFileIsTooBig);
  bool exists = true;
  ASSERT_EQ(volume->IsValidPath(u"\\huge.bin", exists), 0);
  EXPECT_FALSE(exists);
}

// A read-only file passes like a plain one. A directory and a missing path fail with different
// codes, and each traces its own text.
TEST(HostFileToVolumeTest, OnlyPlainFilesAreAcceptable) {
  HostFolder host;
  host.Write("plain.bin", "x");
  host.Write("readonly.bin", "x");
  ::chmod(host.Host("readonly.bin").c_str(), 0444);
  std::filesystem::create_directories(host.Host("folder"));
  CapturingTracer tracer;
  EXPECT_EQ(CheckIsFileAcceptableForPba(host.Path("plain.bin")), 0);
  EXPECT_EQ(CheckIsFileAcceptableForPba(host.Path("readonly.bin")), 0);
  EXPECT_EQ(CheckIsFileAcceptableForPba(host.Path("folder")), ulo::result::kInvalidType);
  EXPECT_EQ(CheckIsFileAcceptableForPba(host.Path("missing.bin")), ulo::result::kFileNotFound);
  EXPECT_TRUE(tracer.Contains(") returned INVALID_FILE_ATTRIBUTES. Error code: 2"));
  EXPECT_TRUE(tracer.Contains("GetFileAttributesW returned: 0x00000010"));
}

}  // namespace
}  // namespace fde::boot
