// Once the firmware has started the pre-boot, Windows starts only through the Windows boot code
// the loader kept, whatever the pre-boot managed: on UEFI the staged copy of the boot manager,
// on BIOS the original sector 0 in the metadata behind an encryption MBR whose own code loads
// the pre-boot. Each case damages a deployed boot disk, boots it once and puts it back.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <fstream>
#include <functional>

#include "booted_machine.h"
#include "component/ulo/util/little_endian.h"
#include "tools/machine_booter/preboot_stand_in.h"

namespace tools::machine_booter::testing {
namespace {

constexpr fde::boot::ExtendedTestBootSettings kPrecheckTests{true, true, true, false};
constexpr const char* kBootmgfwCopy = "EFI/Quintavel/FDE/winboot/bootmgfw.efi";
constexpr const char* kBootx64Copy = "EFI/Quintavel/FDE/winboot/bootx64.efi";
constexpr std::uint64_t kDiskSectors = kDiskBytes / 512;
constexpr std::uint64_t kAreasSector = kAreasOffset / 512;

class LoaderChainTest : public BootedMachineTest {
 protected:
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool ranPreBoot;
    bool wrote;    // the boot log and the flags
    bool windows;  // else nothing starts
    std::string says;  // part of the summary
  };

  // Deploys and keeps what each case puts back: the areas, and on UEFI the staged copies.
  void DeployAndKeep() {
    Deploy(kPrecheckTests);
    ASSERT_FALSE(HasFatalFailure());
    deployedSector0_ = Sector0();
    savedAreas_ = std::vector<std::uint8_t>((kDiskSectors - kAreasSector) * 512);
    ASSERT_EQ(disk_->Read(kAreasSector, kDiskSectors - kAreasSector, savedAreas_.data()), 0);
    if (!Uefi()) return;
    bootmgfwCopy_ = root_ / "bootmgfw-copy.efi";
    bootx64Copy_ = root_ / "bootx64-copy.efi";
    OnEsp({"mcopy", "-i", EspImage(), std::string("::/") + kBootmgfwCopy, bootmgfwCopy_.string()});
    OnEsp({"mcopy", "-i", EspImage(), std::string("::/") + kBootx64Copy, bootx64Copy_.string()});
  }

  void PutBack() {
    ASSERT_EQ(disk_->Write(0, 1, deployedSector0_.data()), 0);
    ASSERT_EQ(disk_->Write(kAreasSector, kDiskSectors - kAreasSector, savedAreas_.data()), 0);
    if (Uefi()) {
      InstallEspFile(bootmgfwCopy_, kBootmgfwCopy);
      InstallEspFile(bootx64Copy_, kBootx64Copy);
    }
    Describe("{}");
  }

  void Play(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      PutBack();
      c.damage();
      ASSERT_FALSE(HasFatalFailure());
      const PreBootResult result = RunPreBootStandIn(Folder());
      EXPECT_EQ(result.ranPreBoot, c.ranPreBoot) << result.summary;
      EXPECT_EQ(result.wrote, c.wrote) << result.summary;
      EXPECT_EQ(result.nothingToStart, !c.windows) << result.summary;
      EXPECT_NE(result.summary.find(c.says), std::string::npos) << result.summary;
      EXPECT_EQ(result.summary.ends_with(kNone), !c.windows) << result.summary;
    }
  }

  std::string EspImage() const { return Image() + "@@" + std::to_string(kEspOffset); }

  void Overwrite(std::uint64_t sector, std::uint64_t count) {
    const std::vector<std::uint8_t> garbage(count * 512, 0xA5);
    ASSERT_EQ(disk_->Write(sector, count, garbage.data()), 0);
  }
  void OverwriteStream(fde::streams::ISectorStream& stream) {
    const std::vector<std::uint8_t> garbage(512, 0xA5);
    ASSERT_EQ(stream.Write(0, 1, garbage.data()), 0);
  }
  std::shared_ptr<fde::boot::IPrebootImageAccessor> DeployedImage() {
    std::shared_ptr<fde::boot::IPrebootImageAccessor> image;
    EXPECT_EQ(fde::boot::CreatePrebootImageAccessor(set_.prebootImage, &image), 0);
    return image;
  }

  void DamageImageHeader() { Overwrite(imageSector_, 8); }
  void DamageRealModeLoader() {
    const auto image = DeployedImage();
    ASSERT_TRUE(image);
    std::shared_ptr<fde::streams::ISectorStream> loader;
    ASSERT_EQ(image->GetRealModeLoaderStream(&loader), 0);
    OverwriteStream(*loader);
  }
  // One byte of the zeros behind bios\bios_ld.bin in its region: the loader's own bytes stay.
  void DamageRealModeLoaderPadding() {
    const auto image = DeployedImage();
    ASSERT_TRUE(image);
    std::shared_ptr<fde::streams::ISectorStream> loader;
    ASSERT_EQ(image->GetRealModeLoaderStream(&loader), 0);
    const std::size_t padding = machine_maker::kStandInRealModeLoaderBytes;
    ASSERT_LT(padding / 512, loader->GetStreamSize());
    std::vector<std::uint8_t> sector(512);
    ASSERT_EQ(loader->Read(padding / 512, 1, sector.data()), 0);
    ASSERT_EQ(sector[padding % 512], 0);
    sector[padding % 512] = 0x01;
    ASSERT_EQ(loader->Write(padding / 512, 1, sector.data()), 0);
  }
  // Both copies of the image's volume lose their boot sector: "pba.jsn" cannot be read.
  void DamagePbaJsn() {
    const auto image = DeployedImage();
    ASSERT_TRUE(image);
    fde::boot::PbeVolumeStreamPair volumes;
    ASSERT_EQ(image->GetPbeVolumeStreams(&volumes), 0);
    OverwriteStream(*volumes.first);
    OverwriteStream(*volumes.second);
  }
  void DamageMetadata() {
    const fde::mbr::MetafileLocation location = tag_.GetMetafileLocation();
    for (const std::uint64_t offset : location.offsets) Overwrite(offset / 512, location.size / 512);
  }
  void DescribeNoBoot() { Describe(R"({"outcome": "noBoot"})"); }

  std::vector<std::uint8_t> deployedSector0_;
  std::vector<std::uint8_t> savedAreas_;
  std::filesystem::path bootmgfwCopy_;
  std::filesystem::path bootx64Copy_;
};

TEST_P(LoaderChainTest, WindowsStartsOnlyThroughTheBootCodeTheLoaderKept) {
  DeployAndKeep();
  ASSERT_FALSE(HasFatalFailure());
  if (Uefi()) {
    const std::filesystem::path garbage = root_ / "garbage.efi";
    std::ofstream(garbage, std::ios::binary) << std::string(4096, '\xA5');
    const std::filesystem::path cutShort = root_ / "cut-short.efi";
    std::filesystem::copy_file(bootmgfwCopy_, cutShort);
    std::filesystem::resize_file(cutShort, std::filesystem::file_size(bootmgfwCopy_) / 2);
    const std::string toBootmgfw = "the FDE loader chains to winboot\\bootmgfw.efi, the Windows boot manager";
    const std::string toBootx64 = "the FDE loader chains to winboot\\bootx64.efi, the Windows boot manager";
    const std::string neither = "the FDE loader finds neither winboot\\bootmgfw.efi nor winboot\\bootx64.efi";
    const std::string badBootmgfw = "the FDE loader chains to winboot\\bootmgfw.efi, which is not the Windows boot manager";
    const auto deleteBoth = [&] {
      DeleteEspFile(kBootmgfwCopy);
      DeleteEspFile(kBootx64Copy);
    };
    Play({
        {"as deployed", [] {}, true, true, true, toBootmgfw + "; Windows started"},
        {"without the bootmgfw copy", [&] { DeleteEspFile(kBootmgfwCopy); }, true, true, true, toBootx64},
        {"without either copy", deleteBoth, true, true, false, neither},
        // The loader takes the bootmgfw copy when it is there: the sound bootx64 copy does not help.
        {"garbage in the bootmgfw copy", [&] { InstallEspFile(garbage, kBootmgfwCopy); }, true, true, false,
         badBootmgfw},
        {"the bootmgfw copy cut short", [&] { InstallEspFile(cutShort, kBootmgfwCopy); }, true, true, false,
         badBootmgfw},
        {"garbage in the bootx64 copy without the bootmgfw copy",
         [&] {
           DeleteEspFile(kBootmgfwCopy);
           InstallEspFile(garbage, kBootx64Copy);
         },
         true, true, false, "the FDE loader chains to winboot\\bootx64.efi, which is not the Windows boot manager"},
        // What the pre-boot could not read is no matter to the loader.
        {"the image header damaged", [&] { DamageImageHeader(); }, true, false, true,
         "pre-boot: no version 6 image header"},
        {"the image header damaged, without either copy",
         [&] {
           DamageImageHeader();
           deleteBoth();
         },
         true, false, false, "pre-boot: no version 6 image header"},
        {"pba.jsn unreadable", [&] { DamagePbaJsn(); }, true, false, true, "pre-boot: cannot read pba.jsn"},
        {"the metadata damaged", [&] { DamageMetadata(); }, true, false, true, "pre-boot: cannot open the metadata"},
        {"outcome noBoot", [&] { DescribeNoBoot(); }, true, false, true, toBootmgfw},
        {"outcome noBoot, without either copy",
         [&] {
           DescribeNoBoot();
           deleteBoth();
         },
         true, false, false, neither},
    });
  } else {
    const std::string cannotLoad = "BIOS: the encryption MBR's code cannot load the pre-boot: ";
    const std::string toSector0 = "the pre-boot chains to the original sector 0 from the metadata; Windows started";
    const std::string noMetadata = "the pre-boot cannot read the original sector 0 from the metadata";
    Play({
        {"as deployed", [] {}, true, true, true, toSector0},
        {"the image header damaged", [&] { DamageImageHeader(); }, false, false, false,
         cannotLoad + "no version 6 image header"},
        {"the real-mode loader damaged", [&] { DamageRealModeLoader(); }, false, false, false,
         cannotLoad + "the real-mode loader is not the one deployed"},
        // The region holds the loader as deployed, zeros behind it included.
        {"the real-mode loader's padding changed", [&] { DamageRealModeLoaderPadding(); }, false, false, false,
         cannotLoad + "the real-mode loader is not the one deployed"},
        {"pba.jsn unreadable", [&] { DamagePbaJsn(); }, true, false, true, toSector0},
        {"the metadata damaged", [&] { DamageMetadata(); }, true, false, false, noMetadata},
        {"outcome noBoot", [&] { DescribeNoBoot(); }, true, false, true, toSector0},
        {"outcome noBoot, the metadata damaged",
         [&] {
           DescribeNoBoot();
           DamageMetadata();
         },
         true, false, false, noMetadata},
    });
  }
}

// The pre-boot runs only from the encryption MBR's own code bytes: a restore of sector 0 torn
// part way keeps a sound header behind the maker's first bytes, and runs nothing.
TEST_P(LoaderChainTest, OnlyTheEncryptionMbrsOwnCodeRunsThePreBoot) {
  if (Uefi()) GTEST_SKIP() << "a legacy BIOS runs sector 0";
  const std::vector<std::uint8_t> made = Sector0();
  DeployAndKeep();
  ASSERT_FALSE(HasFatalFailure());
  const auto restoredUpTo = [&](std::size_t bytes) {
    return [&, bytes] {
      std::vector<std::uint8_t> sector = deployedSector0_;
      std::copy(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(bytes), sector.begin());
      ASSERT_EQ(disk_->Write(0, 1, sector.data()), 0);
    };
  };
  const auto changedByte = [&](std::size_t index) {
    return [&, index] {
      std::vector<std::uint8_t> sector = deployedSector0_;
      sector[index] ^= 0xFF;
      ASSERT_EQ(disk_->Write(0, 1, sector.data()), 0);
    };
  };
  const std::string foreignCode = "BIOS: sector 0 holds a boot code the machine was not made with";
  const std::string unsigned0 = "BIOS: sector 0 has no 0x55AA signature";
  Play({
      {"the encryption MBR", [] {}, true, true, true, "pre-boot: outcome passed"},
      {"a restore torn after 64 bytes", restoredUpTo(64), false, false, false, foreignCode},
      {"a restore torn after 128 bytes", restoredUpTo(128), false, false, false, foreignCode},
      {"a restore torn after 256 bytes", restoredUpTo(256), false, false, false, foreignCode},
      {"the whole restore", restoredUpTo(512), false, false, true,
       "BIOS: the MBR starts the active partition; Windows started"},
      {"the last code byte changed", changedByte(349), false, false, false, foreignCode},
      // The firmware runs no unsigned sector 0, the encryption MBR's own code included.
      {"the encryption MBR without its 0x55", changedByte(510), false, false, false, unsigned0},
      {"the encryption MBR without its 0xAA", changedByte(511), false, false, false, unsigned0},
  });
}

// The original sector 0 the metadata keeps must start Windows as one on the disk would: its
// active partition must lie on the disk.
TEST_P(LoaderChainTest, TheKeptSector0MustStartWindows) {
  if (Uefi()) GTEST_SKIP() << "a legacy BIOS chains to sector 0";
  std::vector<std::uint8_t> sector = Sector0();
  const std::uint32_t first = ulo::le::Read32(&sector[446 + 8]);
  ulo::le::Write32(&sector[446 + 12], static_cast<std::uint32_t>(kDiskSectors - first + 1));
  ASSERT_EQ(disk_->Write(0, 1, sector.data()), 0);
  DeployAndKeep();
  ASSERT_FALSE(HasFatalFailure());
  const PreBootResult result = RunPreBootStandIn(Folder());
  EXPECT_TRUE(result.wrote) << result.summary;
  EXPECT_TRUE(result.nothingToStart) << result.summary;
  EXPECT_TRUE(result.summary.ends_with(
      "; the original sector 0 from the metadata: the active partition lies past the disk's end" + kNone))
      << result.summary;
}

INSTANTIATE_TEST_SUITE_P(Profiles, LoaderChainTest, BothProfiles(), ProfileName);

}  // namespace
}  // namespace tools::machine_booter::testing
