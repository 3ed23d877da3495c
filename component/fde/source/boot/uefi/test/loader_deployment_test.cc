// The FDE loader chain on the EFI system partition of a machine from the maker: staging,
// the switch of the boot manager files, removal, and what the Debian tools see after each.

#include <gtest/gtest.h>

#include "boot/uefi/loader_deployment.h"
#include "boot/uefi/loader_removal.h"
#include "boot/uefi/test/esp_machine_test.h"
#include "component/ulo/version.h"
#include "platform/file.h"
#include "platform/file_fault.h"
#include "platform/firmware.h"
#include "system/uefi/variables.h"
#include "tools/pe_stub/pe_image.h"

namespace fde::boot::uefi {
namespace {

using test::W;

const std::vector<std::uint8_t> kMbr(512, 0x5A);

class LoaderDeploymentTest : public test::EspMachineTest {
 protected:
  std::string Version() const {
    const ulo::types::wstring_t text = ProductVersionText();
    return std::string(text.begin(), text.end());
  }

  struct BootManagers {
    std::string bootmgfw, bootx64, fde;
  };
  // A deployment staged and switched: the FDE loader in both boot managers' places. The boot
  // manager files as they were, and the FDE loader.
  void FinishDeployment(BootManagers& files) {
    files = {EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), EspFile("EFI/Boot/bootx64.efi"),
             Component("efi64/fde_boot.efi")};
    ulo::File held1, held2;
    ASSERT_EQ(StartDeploy(0, Components(), kMbr, held1, held2, false), 0);
    ASSERT_EQ(FinishDeploy(0, held1, held2), 0);
  }

  // A file at `relative` on the ESP with these bytes (folders made as needed).
  void PutEspFile(const std::u16string& relative, const std::vector<std::uint8_t>& bytes) {
    ulo::File file;
    ASSERT_EQ(file.CreateRaw(Esp(relative.c_str()).c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_ALWAYS,
                             platform::FILE_ATTRIBUTE_NORMAL),
              0);
    std::uint32_t written = 0;
    ASSERT_EQ(file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), 0);
  }
};

TEST_F(LoaderDeploymentTest, DeployFinishAndRemoveAsTheToolsSeeIt) {
  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  const std::string bootx64 = EspFile("EFI/Boot/bootx64.efi");
  ASSERT_NE(bootmgfw, "<missing>");
  SetBootDiskData(8);

  bool allowed = false;
  ASSERT_EQ(CheckIfDeploymentAllowed(0, allowed, false), 0);
  EXPECT_TRUE(allowed) << "both are the Windows boot manager";

  ulo::File heldBootmgfw, heldBootx64;
  ASSERT_EQ(StartDeploy(0, Components(), kMbr, heldBootmgfw, heldBootx64, false), 0);
  EXPECT_TRUE(heldBootmgfw.IsOpen());
  EXPECT_TRUE(heldBootx64.IsOpen());
  EXPECT_FALSE(HasBootDiskData()) << "the full cleanup goes first";
  {
    // Nobody else may change the boot manager files between the two steps.
    ulo::File other;
    EXPECT_LT(other.CreateRaw(Esp(kBootmgfwPath).c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                              platform::OPEN_EXISTING, 0),
              0);
  }
  EXPECT_EQ(EspFile("EFI/Quintavel/FDE/winboot/bootmgfw.efi"), bootmgfw);
  EXPECT_EQ(EspFile("EFI/Quintavel/FDE/winboot/bootx64.efi"), bootx64);
  EXPECT_EQ(EspFile("EFI/Quintavel/FDE/fde_boot.efi"), Component("efi64/fde_boot.efi"));
  const std::string version = "EFI/Quintavel/FDE/" + Version() + "/";
  EXPECT_EQ(EspFile(version + "fde.mbr"), std::string(kMbr.begin(), kMbr.end()));
  EXPECT_EQ(EspFile(version + "product.txt"), Component("product.txt"));
  EXPECT_EQ(EspFile(version + "fde_ld0.efi"), Component("efi64/fde_ld0.efi"));
  EXPECT_EQ(EspFile(version + "fde_ld.efi"), Component("efi64/fde_ld.efi"));
  EXPECT_EQ(EspFile(version + "fde_ld2.efi"), "<missing>");
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw) << "not switched before Finish";
  EXPECT_EQ(JudgeDisk(), "");

  ASSERT_EQ(FinishDeploy(0, heldBootmgfw, heldBootx64), 0);
  EXPECT_FALSE(heldBootmgfw.IsOpen());
  EXPECT_FALSE(heldBootx64.IsOpen());
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), Component("efi64/fde_boot.efi"));
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), Component("efi64/fde_boot.efi"));
  const std::string listing = EspListing("EFI/Quintavel/FDE");
  EXPECT_NE(listing.find("fde_boot.efi"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("tmp"), std::string::npos) << listing;
  EXPECT_EQ(JudgeDisk(), "");

  ASSERT_EQ(CheckIfDeploymentAllowed(0, allowed, false), 0);
  EXPECT_FALSE(allowed);
  EXPECT_TRUE(tracer().Contains("FDE boot loader detected"));
  ASSERT_EQ(CheckIfDeploymentAllowed(0, allowed, true), 0);
  EXPECT_TRUE(allowed) << "own loaders ignored";

  // A second deployment over the first would delete the only Windows copies.
  ulo::File again1, again2;
  EXPECT_EQ(StartDeploy(0, Components(), kMbr, again1, again2, false), ulo::result::kInvalidState);
  EXPECT_EQ(EspFile("EFI/Quintavel/FDE/winboot/bootmgfw.efi"), bootmgfw);

  SetBootDiskData(16);  // larger than the 8 bytes the pre-boot programs write: deleted too
  ulo::File copyBootmgfw, copyBootx64;
  ASSERT_EQ(StartRemoveV5(0, copyBootmgfw, copyBootx64), 0);
  EXPECT_TRUE(copyBootmgfw.IsOpen());
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), bootx64);
  ASSERT_EQ(FinishRemoveV5(0, copyBootmgfw, true, copyBootx64), 0);
  EXPECT_FALSE(EspExists(kFdeFolder));
  EXPECT_FALSE(HasBootDiskData());
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
  EXPECT_EQ(JudgeDisk(), "");
}

TEST_F(LoaderDeploymentTest, OnlyTheBootManagerFilesThatExistedAreSwitchedAndRestored) {
  const std::string bootx64 = EspFile("EFI/Boot/bootx64.efi");
  ASSERT_TRUE(platform::DeleteFileW(Esp(kBootmgfwPath).c_str()));

  ulo::File bootmgfw, heldBootx64;
  ASSERT_EQ(StartDeploy(0, Components(), kMbr, bootmgfw, heldBootx64, true), 0);
  EXPECT_FALSE(bootmgfw.IsOpen());
  EXPECT_TRUE(tracer().Contains("Original bootmgfw.efi does not exist"));
  const std::string version = "EFI/Quintavel/FDE/" + Version() + "/";
  EXPECT_EQ(EspFile(version + "fde_ld.efi"), Component("efi64/fde_proxy_ld.efi")) << "the proxy stands first";
  EXPECT_EQ(EspFile(version + "fde_ld2.efi"), Component("efi64/fde_ld.efi"));
  ASSERT_EQ(FinishDeploy(0, bootmgfw, heldBootx64), 0);
  EXPECT_FALSE(EspExists(kBootmgfwPath));
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), Component("efi64/fde_boot.efi"));

  // Removal: bootx64 comes back; without a copy, bootmgfw stays absent.
  ulo::File a, b;
  ASSERT_EQ(StartRemoveV5(0, a, b), 0);
  EXPECT_FALSE(a.IsOpen());
  ASSERT_EQ(FinishRemoveV5(0, a, false, b), 0);
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), bootx64);
  EXPECT_FALSE(EspExists(kBootmgfwPath));
  EXPECT_EQ(JudgeDisk(), "");
}

TEST_F(LoaderDeploymentTest, AWindowsBootManagerWithoutCopyIsNeverDeleted) {
  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  ulo::File held1, held2;
  ASSERT_EQ(StartDeploy(0, Components(), kMbr, held1, held2, false), 0);
  held1.Close();
  held2.Close();
  // The copy is lost while the live file is still the Windows one (deployment not finished).
  ASSERT_TRUE(platform::DeleteFileW(Esp(kBootmgfwCopyPath).c_str()));
  ulo::File copy;
  ASSERT_EQ(RestoreBootManager(Esp(kBootmgfwCopyPath), Esp(u"EFI\\Quintavel\\FDE\\tmp2.efi"), Esp(kBootmgfwPath), copy),
            0);
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);

  // An FDE loader without a copy is removed.
  ASSERT_EQ(DeployBootLoader(0, kBootmgfwPath), 0);
  ASSERT_EQ(RestoreBootManager(Esp(kBootmgfwCopyPath), Esp(u"EFI\\Quintavel\\FDE\\tmp2.efi"), Esp(kBootmgfwPath), copy),
            0);
  EXPECT_FALSE(EspExists(kBootmgfwPath));
  EXPECT_FALSE(EspExists(u"EFI\\Quintavel\\FDE\\tmp2.efi"));
}

// The whole staging folder gone (a deployment failed before it replaced anything): the live
// Windows boot managers stay and the removal goes on; an FDE loader without it stays too,
// and the removal stops.
TEST_F(LoaderDeploymentTest, RemovalWithoutTheStagingFolder) {
  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  const std::string bootx64 = EspFile("EFI/Boot/bootx64.efi");
  const ulo::types::wstring_t fdeFolder = Esp(kFdeFolder);
  ulo::File held1, held2;
  ASSERT_EQ(StartDeploy(0, Components(), kMbr, held1, held2, false), 0);
  held1.Close();
  held2.Close();
  ASSERT_EQ(CleanupFull(fdeFolder, false), 0);
  ulo::File a, b;
  ASSERT_EQ(StartRemoveV5(0, a, b), 0);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_FALSE(b.IsOpen());
  ASSERT_EQ(FinishRemoveV5(0, a, false, b), 0);
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), bootx64);
  EXPECT_FALSE(EspExists(kFdeFolder));

  ASSERT_EQ(StartDeploy(0, Components(), kMbr, held1, held2, false), 0);
  ASSERT_EQ(FinishDeploy(0, held1, held2), 0);
  ASSERT_EQ(CleanupFull(fdeFolder, false), 0);
  EXPECT_EQ(StartRemoveV5(0, a, b), static_cast<ulo::ResultCode>(0x80010103u));
  EXPECT_TRUE(tracer().Contains("the FDE boot loader is kept"));
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), Component("efi64/fde_boot.efi"));
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), Component("efi64/fde_boot.efi"));
  EXPECT_EQ(JudgeDisk(), "");
}

// The staging folder there but copies missing from it. One copy missing means its boot manager
// was absent at deployment; both missing cannot mean that (Windows started from one of them),
// so an FDE loader stays rather than leave the ESP with nothing to start. Each row starts from
// the ESP as the columns say, with the rest of a finished deployment around it.
TEST_F(LoaderDeploymentTest, RemovalWithCopiesLostFromTheStagingFolder) {
  BootManagers files;
  ASSERT_NO_FATAL_FAILURE(FinishDeployment(files));
  const std::string &bootmgfw = files.bootmgfw, &bootx64 = files.bootx64, &fde = files.fde;

  constexpr const char* kMissing = "<missing>";
  struct Case {
    const char* name;
    std::string bootx64, bootmgfw;   // the live files before the removal
    bool bootx64Copy, bootmgfwCopy;  // staged copies left
    ulo::ResultCode expected;
    std::string bootx64After, bootmgfwAfter;
  };
  const Case cases[] = {
      {"both copies lost, FDE loader in both places", fde, fde, false, false, ulo::result::kFileNotFound, fde, fde},
      {"both copies lost, bootmgfw absent at deployment", fde, kMissing, false, false, ulo::result::kFileNotFound, fde,
       kMissing},
      {"both copies lost, cut between the two switches", fde, bootmgfw, false, false, ulo::result::kFileNotFound, fde,
       bootmgfw},
      {"both copies lost, only bootmgfw switched", bootx64, fde, false, false, ulo::result::kFileNotFound, bootx64,
       fde},
      {"bootmgfw copy lost", fde, fde, true, false, 0, bootx64, kMissing},
      {"bootx64 copy lost", fde, fde, false, true, 0, kMissing, bootmgfw},
      {"no copies and no FDE loader", bootx64, bootmgfw, false, false, 0, bootx64, bootmgfw},
      {"no copies, bootx64 alone and Windows'", bootx64, kMissing, false, false, 0, bootx64, kMissing},
  };
  const auto place = [&](const char16_t* path, const std::string& bytes) {
    platform::DeleteFileW(Esp(path).c_str());
    if (bytes != kMissing) PutEspFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(kBootx64Path, c.bootx64);
    place(kBootmgfwPath, c.bootmgfw);
    place(kBootx64CopyPath, c.bootx64Copy ? bootx64 : kMissing);
    place(kBootmgfwCopyPath, c.bootmgfwCopy ? bootmgfw : kMissing);
    const std::string tree = EspListing("");
    ASSERT_NE(tree, "");
    ClearTrace();

    {
      ulo::File a, b;
      EXPECT_EQ(StartRemoveV5(0, a, b), c.expected);
    }
    EXPECT_EQ(tracer().Contains("No copy of either Windows boot manager"), ulo::Failed(c.expected));
    EXPECT_TRUE(EspFile("EFI/Boot/bootx64.efi") == c.bootx64After);
    EXPECT_TRUE(EspFile("EFI/Microsoft/Boot/bootmgfw.efi") == c.bootmgfwAfter);
    if (ulo::Failed(c.expected) || (c.bootx64 != fde && c.bootmgfw != fde)) {
      EXPECT_EQ(EspListing(""), tree) << "nothing on the ESP changes";
    }
    EXPECT_FALSE(EspExists(u"EFI\\Quintavel\\FDE\\tmp.efi"));
    EXPECT_FALSE(EspExists(u"EFI\\Quintavel\\FDE\\tmp2.efi"));
  }
  EXPECT_EQ(JudgeDisk(), "");
}

// The deployment stages only files its own check reads as a Windows boot manager, so a staged
// copy that is there but does not read as one was damaged since. Put in a boot manager's place
// it starts nothing, and neither does an ESP whose FDE loader was taken away beside it: the
// removal refuses before anything on the ESP changes, whichever copy is damaged and whatever
// the other one is, and names the damaged copies.
TEST_F(LoaderDeploymentTest, RemovalRefusesDamagedCopiesBeforeTheEspChanges) {
  BootManagers files;
  ASSERT_NO_FATAL_FAILURE(FinishDeployment(files));
  const std::string &bootmgfw = files.bootmgfw, &bootx64 = files.bootx64, &fde = files.fde;

  enum class Copy { kSound, kMissing, kEmpty, kGarbage, kCutShort, kFolder, kFdeLoader, kOtherLoader };
  struct Case {
    const char* name;
    Copy bootx64Copy, bootmgfwCopy;
    bool switched = true;  // the FDE loader in both places; else the Windows boot managers
    // Whether the bootmgfw copy is there cannot be told: that is no reason to take it for gone.
    bool bootmgfwCopyPresenceUnknown = false;
  };
  const Case cases[] = {
      {"both copies empty", Copy::kEmpty, Copy::kEmpty},
      {"bootmgfw copy empty, bootx64 copy gone", Copy::kMissing, Copy::kEmpty},
      {"bootx64 copy empty, bootmgfw copy gone", Copy::kEmpty, Copy::kMissing},
      {"bootmgfw copy garbage, bootx64 copy sound", Copy::kSound, Copy::kGarbage},
      {"bootx64 copy garbage, bootmgfw copy sound", Copy::kGarbage, Copy::kSound},
      {"bootmgfw copy a folder, bootx64 copy gone", Copy::kMissing, Copy::kFolder},
      {"bootx64 copy cut short, bootmgfw copy sound", Copy::kCutShort, Copy::kSound},
      {"bootmgfw copy cut short, bootx64 copy gone", Copy::kMissing, Copy::kCutShort},
      {"bootmgfw copy the FDE loader, bootx64 copy sound", Copy::kSound, Copy::kFdeLoader},
      {"bootx64 copy another maker's loader, bootmgfw copy sound", Copy::kOtherLoader, Copy::kSound},
      {"bootmgfw copy empty before the switch", Copy::kSound, Copy::kEmpty, false},
      {"bootmgfw copy empty and its presence unreadable, bootx64 copy sound", Copy::kSound, Copy::kEmpty, true,
       true},
  };
  tools::pe_stub::PeImageOptions other;
  other.version.companyName = u"Other";
  other.version.productName = u"Other loader";
  const std::vector<std::uint8_t> otherLoader = tools::pe_stub::BuildPeImage(other);
  const auto place = [&](const char16_t* path, Copy copy, const std::string& sound) {
    platform::DeleteFileW(Esp(path).c_str());
    platform::RemoveDirectoryW(Esp(path).c_str());
    const auto put = [&](const std::string& bytes) {
      PutEspFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    };
    switch (copy) {
      case Copy::kSound: return put(sound);
      case Copy::kMissing: return;
      case Copy::kEmpty: return put("");
      case Copy::kGarbage: return put(std::string(sound.size(), '\xA5'));
      case Copy::kCutShort: return put(sound.substr(0, sound.size() / 2));
      case Copy::kFolder: ASSERT_TRUE(platform::CreateDirectoryW(Esp(path).c_str(), nullptr)); return;
      case Copy::kFdeLoader: return put(fde);
      case Copy::kOtherLoader: return PutEspFile(path, otherLoader);
    }
  };
  const auto damaged = [](Copy copy) { return copy != Copy::kSound && copy != Copy::kMissing; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(kBootx64Path, Copy::kSound, c.switched ? fde : bootx64);
    place(kBootmgfwPath, Copy::kSound, c.switched ? fde : bootmgfw);
    place(kBootx64CopyPath, c.bootx64Copy, bootx64);
    place(kBootmgfwCopyPath, c.bootmgfwCopy, bootmgfw);
    const std::map<std::string, std::string> before = EspTree();
    ASSERT_EQ(before.count("EFI/Quintavel/FDE/winboot"), 1u);
    ClearTrace();

    {
      platform::sim::ScopedFileFaults faults;
      if (c.bootmgfwCopyPresenceUnknown)
        faults.Fail(platform::sim::FileOperation::kGetAttributes, 0, platform::ERROR_ACCESS_DENIED,
                    std::u16string(Esp(kBootmgfwCopyPath).c_str()));
      ulo::File a, b;
      EXPECT_EQ(StartRemoveV5(0, a, b), ulo::result::kInvalidState);
      EXPECT_EQ(faults.Struck(), c.bootmgfwCopyPresenceUnknown ? 1u : 0u);
      EXPECT_FALSE(a.IsOpen());
      EXPECT_FALSE(b.IsOpen());
    }
    EXPECT_TRUE(EspTree() == before) << "nothing on the ESP changes";
    // The refusal names the damaged copies, and only those.
    std::string refusal;
    for (const std::string& line : tracer().lines())
      if (line.find("not read as a Windows boot manager") != std::string::npos) refusal = line;
    EXPECT_NE(refusal, "") << "the refusal names no copy";
    EXPECT_EQ(refusal.find("winboot\\bootx64.efi") != std::string::npos, damaged(c.bootx64Copy)) << refusal;
    EXPECT_EQ(refusal.find("winboot\\bootmgfw.efi") != std::string::npos, damaged(c.bootmgfwCopy)) << refusal;
  }

  // The one-file step judges what it copied as well: a copy that does not read as a Windows
  // boot manager never takes a boot manager's place, a loader it knows (the FDE loader, another
  // maker's) no more than bytes it cannot read, and the temporary goes again.
  for (const auto& [name, damage] : {std::pair{"empty copy", Copy::kEmpty}, std::pair{"FDE loader", Copy::kFdeLoader},
                                     std::pair{"another maker's loader", Copy::kOtherLoader}}) {
    SCOPED_TRACE(name);
    place(kBootmgfwCopyPath, damage, bootmgfw);
    place(kBootmgfwPath, Copy::kSound, fde);
    ulo::File copy;
    EXPECT_EQ(
        RestoreBootManager(Esp(kBootmgfwCopyPath), Esp(u"EFI\\Quintavel\\FDE\\tmp2.efi"), Esp(kBootmgfwPath), copy),
        ulo::result::kInvalidState);
    EXPECT_FALSE(copy.IsOpen());
    EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), fde);
    EXPECT_FALSE(EspExists(u"EFI\\Quintavel\\FDE\\tmp2.efi"));
  }

  // Whether the staging folder is there cannot be told: the removal does not guess, and the
  // FDE loader stays where a lost copy would have let it go.
  place(kBootx64CopyPath, Copy::kMissing, bootx64);
  place(kBootx64Path, Copy::kSound, fde);
  {
    const std::map<std::string, std::string> before = EspTree();
    platform::sim::ScopedFileFaults faults;
    faults.Fail(platform::sim::FileOperation::kGetAttributes, 0, platform::ERROR_ACCESS_DENIED,
                std::u16string(Esp(kWinbootFolder).c_str()));
    ulo::File a, b;
    EXPECT_TRUE(ulo::Failed(StartRemoveV5(0, a, b)));
    EXPECT_EQ(faults.Struck(), 1u);
    EXPECT_TRUE(EspTree() == before) << "nothing on the ESP changes";
  }
  EXPECT_EQ(JudgeDisk(), "");
}

TEST_F(LoaderDeploymentTest, FailedStagingLeavesNoFdeFolder) {
  // Neither boot manager file.
  ASSERT_TRUE(platform::DeleteFileW(Esp(kBootmgfwPath).c_str()));
  ASSERT_TRUE(platform::DeleteFileW(Esp(kBootx64Path).c_str()));
  bool allowed = true;
  ASSERT_EQ(CheckIfDeploymentAllowed(0, allowed, false), 0);
  EXPECT_FALSE(allowed);
  ulo::File a, b;
  EXPECT_EQ(StartDeploy(0, Components(), kMbr, a, b, false), ulo::result::kFileNotFound);
  EXPECT_TRUE(tracer().Contains("Both bootmgfw.efi and bootx64.efi do not exist"));
  EXPECT_FALSE(EspExists(kFdeFolder));

  // A loader missing from the components: the version folder goes, then the whole folder.
  PutEspFile(u"EFI\\Boot\\bootx64.efi", {1, 2, 3});
  std::filesystem::remove(ComponentsHost() / "efi64" / "fde_ld.efi");
  EXPECT_LT(StartDeploy(0, Components(), kMbr, a, b, false), 0);
  EXPECT_TRUE(tracer().Contains("Could not copy loader to ESP"));
  EXPECT_FALSE(EspExists(kFdeFolder));
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), std::string("\x01\x02\x03", 3)) << "never touched";

  EXPECT_EQ(StartDeploy(0, ulo::types::wstring_t(), kMbr, a, b, false), ulo::result::kInvalidArgument);
  EXPECT_EQ(JudgeDisk(), "");
}

TEST_F(LoaderDeploymentTest, VersionResourcesClassifyTheLoaders) {
  struct Case {
    std::u16string company, product, description;
    BootloaderType expected;
  };
  const Case cases[] = {
      {u"Microsoft Corporation", u"Microsoft\u00AE Windows\u00AE Operating System", u"Boot Manager", Bootmgfw},
      {u"MICROSOFT corp", u"a microsoft product", u"x", Bootmgfw},
      {u"Microsoft Corporation", u"Windows", u"Boot Manager", Unknown},
      {u"Other", u"Microsoft Windows", u"Boot Manager", Unknown},
      {u"Anyone", u"Anything", u"pbe efi bootloader", FdeBoot},
      {u"Anyone", u"Anything", u"PBE EFI bootloader 2", Unknown},
  };
  for (const Case& c : cases) {
    tools::pe_stub::PeImageOptions options;
    options.version.companyName = c.company;
    options.version.productName = c.product;
    options.version.fileDescription = c.description;
    PutEspFile(u"EFI\\probe.efi", tools::pe_stub::BuildPeImage(options));
    EXPECT_EQ(AnalyzeBootloader(Esp(u"EFI\\probe.efi")), c.expected) << std::string(c.description.begin(), c.description.end());
  }
  EXPECT_EQ(AnalyzeBootloader(Esp(u"EFI\\missing.efi")), Unknown);
  PutEspFile(u"EFI\\plain.efi", {1, 2, 3, 4});
  EXPECT_EQ(AnalyzeBootloader(Esp(u"EFI\\plain.efi")), Unknown);
}

}  // namespace
}  // namespace fde::boot::uefi
