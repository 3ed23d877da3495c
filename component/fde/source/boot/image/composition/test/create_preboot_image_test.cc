// A whole pre-boot image composed from the stand-in components: read back through the
// image accessors, judged by the Debian tools, and cut by power failures.

#include <gtest/gtest.h>

#include <regex>

#include "boot/image/boot_log.h"
#include "boot/image/composition/create_preboot_image.h"
#include "boot/image/composition/crypto_modules_directory.h"
#include "boot/platform.h"
#include "boot/settings/pba_settings_manager.h"
#include "boot/test/image_file_sector_stream.h"
#include "composition_fixture.h"
#include "ft/volume_header.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "tools/machine_maker/run_tool.h"

namespace fde::boot {
namespace {

using streams::test::CapturingTracer;
using streams::test::FaultInjectingSectorStream;
using streams::test::MemorySectorStream;

// Adds nothing to CompositionTest; the fixture supplies the areas, component tree, modules,
// parameters and volume helpers these tests use.
class CreatePrebootImageTest : public test::CompositionTest {};

// Each platform case composes a fresh image and reads it back three ways: the header through the
// accessor, the boot log through ReadBootLog, and the files through the opened volume, which are
// compared byte for byte with their host sources.
TEST_F(CreatePrebootImageTest, TheVolumeHoldsWhatDeployJsnListsForThePlatform) {
  struct Case {
    std::uint32_t platform;
    const char16_t* platformFile;    // in the volume
    const char* platformSource;      // on the host
    const char* crypto;
    // Expected size of the real-mode loader stream: 2 for LegacyBios, and 0 for Efi64, where the
    // stream is empty.
    std::uint64_t loaderSectors;
  };
  const Case cases[] = {
      {Efi64, u"\\efi\\boot\\fde_ld.efi", "pba/efi64/fde_ld.efi", "aes256/x64/mildane.dll", 0},
      {LegacyBios, u"\\bios\\bios_fv.bin", "pba/bios/bios_fv.bin", "aes256/mildane.dll", 2},
  };
  for (const Case& c : cases) {
    // The tracer is made before the composition so that it captures the composition's lines; a new
    // one per case keeps one platform's lines from satisfying the other's check.
    CapturingTracer tracer;
    metadata::BootStreamSet area = Area();
    // Nonzero settings, so that a header read back as all zeros cannot pass the equality check
    // below.
    const StartupSettings settings{0x41, 1, 0, 0, 1, 0};
    ASSERT_EQ(CreatePrebootImage(area, Components(), c.platform, modules_, Parameters(), settings), 0);
    // The components carry no logo.bmp; the composition must log the skip and still return 0, and
    // the volume check below confirms the file is absent.
    EXPECT_TRUE(tracer.Contains("Could not find optional file. Skip copying.")) << "logo.bmp is optional";

    std::shared_ptr<IPrebootImageAccessor> image;
    ASSERT_EQ(CreatePrebootImageAccessor(area.prebootImage, &image), 0);
    StartupSettings read{};
    ASSERT_EQ(image->GetStartupSettings(&read), 0);
    EXPECT_EQ(read, settings);
    SectorStreamPtr loader;
    ASSERT_EQ(image->GetRealModeLoaderStream(&loader), 0);
    EXPECT_EQ(loader->GetStreamSize(), c.loaderSectors);
    Extent log;
    ASSERT_EQ(image->GetBootLogLocation(&log), 0);
    // The header must record the boot log at sector 90000, 16 sectors long, and ReadBootLog must
    // find no text in it yet.
    EXPECT_EQ(log, (Extent{90000, 16}));
    ulo::types::string_t text;
    EXPECT_EQ(ReadBootLog(area, &text), 0);
    EXPECT_EQ(text.size(), 0u) << "a fresh, empty boot log";

    // VolumeFile yields the text <missing> for an absent file, so one comparison covers both
    // presence and content.
    WithVolume(area.prebootImage, [&](PbeVolume& volume) {
      EXPECT_EQ(VolumeFile(volume, c.platformFile), HostFile(c.platformSource));
      EXPECT_EQ(VolumeFile(volume, u"\\crypto\\mildane.dll"), HostFile(c.crypto));
      EXPECT_EQ(VolumeFile(volume, u"\\pba\\logo.bmp"), "<missing>");
      PbaSettingsManager manager(&volume);
      EXPECT_EQ(manager.Load(), 0) << "the components' pba.jsn is of the current version";
    });
  }
}

// Two ways the composition fails: a module missing on the host makes a file copy fail, and a
// missing deploy.jsn makes the deployment settings fail to load; both return a negative code.
TEST_F(CreatePrebootImageTest, FailuresStopTheFilling) {
  metadata::BootStreamSet area = Area();
  // Removing the Efi64 crypto module, which the first test finds copied to \crypto\mildane.dll,
  // makes its copy fail.
  std::filesystem::remove(root_ / "prog" / "aes256" / "x64" / "mildane.dll");
  CapturingTracer tracer;
  EXPECT_LT(CreatePrebootImage(area, Components(), Efi64, modules_, Parameters(), StartupSettings{}), 0);
  // Both lines must be traced: the copy error and the failure reported by the volume composition
  // step.
  EXPECT_TRUE(tracer.Contains("Failed to copy file ["));
  EXPECT_TRUE(tracer.Contains("ComposeImageVolumeForPlatform failed"));
  // The header and the empty volume stay; what the filling wrote is gone.
  WithVolume(area.prebootImage, [&](PbeVolume& volume) {
    EXPECT_EQ(VolumeFile(volume, u"\\pba\\pba.jsn"), "<missing>");
  });

  std::filesystem::remove(root_ / "prog" / "pba" / "deploy.jsn");
  // A fresh area, so the half-filled image from the first call plays no part; the tracer still
  // holds the earlier lines, so only the new message is checked.
  EXPECT_LT(CreatePrebootImage(Area(), Components(), Efi64, modules_, Parameters(), StartupSettings{}), 0);
  EXPECT_TRUE(tracer.Contains("Could not load deployment settings"));
}

// GetCryptoModulesDirectory takes the directory part of secondModule32 for LegacyBios and Efi32,
// and of secondModule64 for Efi64; only those two fields change from case to case.
TEST(CryptoModulesDirectoryTest, TheSecondModulesFolderForThePlatform) {
  FourStringRecord modules{u"aes256\\tesvor.dll", u"aes256\\x64\\tesvor.dll", u"aes256\\mildane.dll",
                           u"aes256\\x64\\mildane.dll"};
  struct Case {
    const char16_t* third;
    const char16_t* fourth;
    std::uint32_t platform;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"aes256\\mildane.dll", u"aes256\\x64\\mildane.dll", LegacyBios, u"aes256"},
      {u"aes256\\mildane.dll", u"aes256\\x64\\mildane.dll", Efi32, u"aes256"},
      {u"aes256\\mildane.dll", u"aes256\\x64\\mildane.dll", Efi64, u"aes256\\x64"},
      {u"a\\b.dll", u"c/d\\e.dll", Efi64, u"c"},  // '/' is looked for first
      {u"a\\b.dll", u"mildane.dll", Efi64, u"\\"},
  };
  for (const Case& c : cases) {
    modules.secondModule32 = c.third;
    modules.secondModule64 = c.fourth;
    ulo::types::wstring_t directory;
    ASSERT_EQ(GetCryptoModulesDirectory(modules, directory, c.platform), 0);
    EXPECT_EQ(std::u16string(directory.c_str()), c.expected);
  }
}

// The image in a file: its main volume, extracted, is what sfdisk, fsck.fat and mdir expect.
TEST_F(CreatePrebootImageTest, TheToolsReadTheComposedVolume) {
  // An empty file grown to the area size, zero-filled by resize_file, serves as the disk area the
  // image is written into.
  const std::string file = (root_ / "area.img").string();
  std::ofstream(file, std::ios::binary).close();
  std::filesystem::resize_file(file, test::kAreaSectors * 512);
  {
    // The stream lives only inside this block, so it is destroyed before the file is read back
    // below.
    auto stream = std::make_shared<test::ImageFileSectorStream>(file, test::kAreaSectors);
    ASSERT_TRUE(stream->is_open());
    ASSERT_EQ(CreatePrebootImage(Area(stream), Components(), Efi64, modules_, Parameters(), StartupSettings{}), 0);
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PbeImageLayout header;
  // The header is decoded from the file's first 512 bytes: the test takes the image to start at
  // offset 0 and uses 512-byte sectors throughout.
  ASSERT_TRUE(DecodeHeader(std::span<const std::uint8_t>(bytes.data(), 512), &header));
  const ImageRegions regions = GetImageRegions(header);
  // Region sectors count from the image start, so with the image at offset 0 the main volume's
  // byte offset is its first sector times 512.
  const std::uint64_t main = regions.mainVolumeFirst * 512;
  const ft::VolumeHeader volumeHeader = ft::VolumeHeader::FromBytes(bytes.data() + main);
  // The volume's own header comes first; GetDataOffset skips it, and the data from there to the
  // volume's end is what volume.img receives.
  const std::uint64_t data = main + volumeHeader.GetDataOffset();
  const std::uint64_t end = main + regions.mainVolumeSectors * 512;
  const std::string volume = (root_ / "volume.img").string();
  std::ofstream(volume, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data() + data), static_cast<std::streamsize>(end - data));

  const auto dump = tools::machine_maker::RunTool({"sfdisk", "--dump", volume});
  ASSERT_EQ(dump.exit_code, 0) << dump.output;
  // The dump must show a partition starting at sector 63 of the extracted data.
  EXPECT_TRUE(std::regex_search(dump.output, std::regex("start= *63,"))) << dump.output;

  // The FAT volume at sector 63 of the extracted data.
  std::ifstream vin(volume, std::ios::binary);
  std::vector<char> fat((std::istreambuf_iterator<char>(vin)), std::istreambuf_iterator<char>());
  const std::string fatFile = (root_ / "fat.img").string();
  // Dropping the first 63 sectors leaves the FAT file system itself, which fsck.fat and mdir then
  // read without a partition table.
  std::ofstream(fatFile, std::ios::binary).write(fat.data() + 63 * 512, static_cast<std::streamsize>(fat.size() - 63 * 512));
  // -n checks without repairing, so the exit code alone reports whether the file system is
  // consistent.
  const auto fsck = tools::machine_maker::RunTool({"fsck.fat", "-n", fatFile});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
  // MTOOLS_SKIP_CHECK and an empty MTOOLSRC keep mdir from rejecting the image over geometry
  // checks or reading a user's configuration; -/ lists recursively and -b prints bare full paths,
  // which the substring searches below rely on.
  const auto mdir =
      tools::machine_maker::RunTool({"env", "MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", "mdir", "-/", "-b", "-i", fatFile, "::/"});
  ASSERT_EQ(mdir.exit_code, 0) << mdir.output;
  EXPECT_NE(mdir.output.find("PBA/PBA.JSN"), std::string::npos) << mdir.output;
  EXPECT_NE(mdir.output.find("EFI/BOOT/FDE_LD0.EFI"), std::string::npos) << mdir.output;
}

// A power cut at any write of the composition over an older image: a fresh open finds the
// old image, no image, or the new one with a volume that opens, never a header over a
// half-written volume.
TEST_F(CreatePrebootImageTest, PowerCutAtEveryWrite) {
  // A first composition lays down the old image; a second, uncut, through a fault injector counts
  // the writes; then each sampled cut restores the old bytes and repeats the composition with a
  // power cut after that many writes.
  const StartupSettings oldSettings{0x01, 1, 0, 0, 0, 0};
  const StartupSettings newSettings{0x41, 3, 0, 0, 2, 0};
  auto base = std::make_shared<MemorySectorStream>(test::kAreaSectors);
  ASSERT_EQ(CreatePrebootImage(Area(base), Components(), Efi64, modules_, Parameters(), oldSettings), 0);
  const std::vector<std::uint8_t> old = base->bytes();

  auto probe = std::make_shared<FaultInjectingSectorStream>(base);
  ASSERT_EQ(CreatePrebootImage(Area(probe), Components(), Efi64, modules_, Parameters(), newSettings), 0);
  const std::uint64_t writes = probe->write_count();
  ASSERT_GT(writes, 10u);
  // About 60 sampled cuts in the middle: 600 writes give a stride of 10, and fewer than 120 writes
  // give 1, so every cut is tried.
  const std::uint64_t stride = std::max<std::uint64_t>(1, writes / 60);
  int none = 0;
  // Step 1 for cuts 0 to 3 and for the last ones, where cut + 4 > writes, and the stride in
  // between; cut == writes lets every write through.
  for (std::uint64_t cut = 0; cut <= writes; cut += (cut < 4 || cut + 4 > writes) ? 1 : stride) {
    base->bytes() = old;
    auto faulty = std::make_shared<FaultInjectingSectorStream>(base);
    // One cut in three, those with cut % 3 == 1, gives the injector 300 as its second argument and
    // the rest none, so both kinds of cut are tried.
    faulty->PowerCutAfterWrites(cut, cut % 3 == 1 ? std::optional<std::uint32_t>(300) : std::nullopt);
    // Its result is not checked: a cut run fails, and only what reached base matters.
    CreatePrebootImage(Area(faulty), Components(), Efi64, modules_, Parameters(), newSettings);

    std::shared_ptr<IPrebootImageAccessor> image;
    // An image that no longer opens counts as no image, one of the three allowed outcomes.
    if (CreatePrebootImageAccessor(base, &image) != 0) {
      ++none;
      continue;
    }
    StartupSettings read{};
    ASSERT_EQ(image->GetStartupSettings(&read), 0);
    EXPECT_TRUE(read == oldSettings || read == newSettings) << "cut " << cut;
    WithVolume(base, [&](PbeVolume& volume) {
      if (read == oldSettings) {
        // If the old header survives, its volume must still hold pba.jsn.
        EXPECT_NE(VolumeFile(volume, u"\\pba\\pba.jsn"), "<missing>") << "cut " << cut;
      }
    });
    if (read == oldSettings) {
      EXPECT_EQ(cut, 0u) << "the old header goes with the first write";
    }
  }
  // At least one sampled cut must leave no image that opens.
  EXPECT_GT(none, 0);
}

}  // namespace
}  // namespace fde::boot
