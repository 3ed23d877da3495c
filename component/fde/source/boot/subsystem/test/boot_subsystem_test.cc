// The boot subsystem on a machine from the maker: the deployment, removal and update roads
// as the endpoint walks them, platforms, refusals and the loader recovery.

#include <gtest/gtest.h>

#include "boot/image/preboot_image_accessor.h"
#include "boot/platform.h"
#include "boot/settings/deployed_volume.h"
#include "boot/subsystem/boot_subsystem.h"
#include "boot/uefi/esp_layout.h"
#include "boot/test/image_headers.h"
#include "boot/uefi/test/esp_machine_test.h"
#include "component/ulo/io/file.h"
#include "platform/file.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot {
namespace {

using streams::test::MemorySectorStream;

constexpr std::uint32_t kVolumeBytes = 4u << 20;
// The in-memory preboot area has 17 sectors plus twice the volume's 8,192 sectors of 512 bytes: 1
// + 2 + 6 + 8 + 2 × 8,192 = 16,401 sectors.
constexpr std::uint64_t kAreaSectors = 1 + 2 + 6 + 8 + 2 * (kVolumeBytes / 512);
// kGpt and kMbr go to StartRemove as the partition style and kBootDisk as the disk type; style 0
// and disk type 4 are refused as invalid arguments.
constexpr std::uint32_t kGpt = 2;
constexpr std::uint32_t kMbr = 1;
constexpr std::uint32_t kBootDisk = 2;

// The base fixture supplies the unqualified helpers used here: EspFile, EspExists, Esp, Component,
// JudgeDisk, SetBootDiskData, HasBootDiskData and tracer.
class BootSubsystemTest : public test::EspMachineTest {
 protected:
  void SetUp() override {
    test::EspMachineTest::SetUp();
    // If the base setup already failed fatally, the fields are not filled and the test body does
    // not run.
    if (HasFatalFailure()) return;
    modules_ = FourStringRecord{u"aes256\\tesvor.dll", u"aes256\\x64\\tesvor.dll", u"aes256\\mildane.dll",
                                u"aes256\\x64\\mildane.dll"};
    // The settings must name at least one input language, as the machine's do.
    InputLanguage language;
    // The deploy settings need at least one input language, so update_ gets one language carrying
    // one keyboard layout named "US".
    language.id = 0x0409;
    language.keyboardLayouts.push_back(KeyboardLayout{0x409, u"US", {}});
    update_.inputLocales.inputLanguages.push_back(language);
  }
  // Platform 0 is the default that the EFI tests use. EXPECT_EQ is used instead of ASSERT so the
  // helper can still return; a failed creation yields a null pointer, which the callers check.
  std::shared_ptr<IBootSubsystem> Make(std::uint32_t platform = 0) {
    std::shared_ptr<IBootSubsystem> boot;
    EXPECT_EQ(CreateBootSubsystemEx(Components(), boot, platform), 0);
    return boot;
  }
  static metadata::BootStreamSet Area() {
    metadata::BootStreamSet set;
    // Every call makes new zero-filled streams, so a remove given Area() sees a blank image whose
    // version cannot be read.
    set.prebootImage = std::make_shared<MemorySectorStream>(kAreaSectors);
    set.prebootLog = std::make_shared<MemorySectorStream>(16);
    return set;
  }
  // The template is taken from the subsystem itself, so StartDeploy always receives bytes that
  // GetMbrTemplate produced.
  std::vector<std::uint8_t> MbrTemplate(IBootSubsystem& boot) {
    streams::AlignedBuffer buffer;
    EXPECT_EQ(buffer.Allocate(9, 512), 0);
    EXPECT_EQ(boot.GetMbrTemplate(buffer), 0);
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
  }
  ulo::ResultCode Deploy(IBootSubsystem& boot, const metadata::BootStreamSet& area, BootGuardOwner& guard,
                         std::uint8_t mode = 2) {
    const std::vector<std::uint8_t> mbr = MbrTemplate(boot);
    // Disk 0, the fixture's parameters and settings, and mode 2 unless a test passes another; mode
    // 0 is refused. On success the guard owns the unfinished deployment.
    return boot.StartDeploy(0, mbr, area, &parameters_, &update_, modules_, mode, false, guard);
  }

  FourStringRecord modules_;
  PbeImageSizes sizes_{kVolumeBytes, 4096};
  // parameters_ points at sizes_ in the same fixture, so the sizes stay valid as long as the
  // parameters do.
  PbeImageParameters parameters_{4096, 0, 200000, 16, &sizes_};
  // Where an update puts the new image: clear of the one deployed by parameters_.
  PbeImageParameters updateParameters_{100000, 0, 200100, 16, &sizes_};
  PbaSettingsUpdate update_;
};

TEST_F(BootSubsystemTest, DeploymentAndRemovalRoads) {
  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  auto boot = Make();
  ASSERT_TRUE(boot);
  ulo::types::wstring_t path;
  ASSERT_EQ(boot->GetPrebootComponentsPath(path), 0);
  EXPECT_EQ(std::u16string(path.c_str()), u"\\prog\\pba\\") << "used as given";

  // Seeded with 99 so the check below proves the call wrote kReasonNone.
  std::uint32_t reason = 99;
  ASSERT_EQ(boot->CheckIfDeploymentAllowed(0, false, reason), 0);
  EXPECT_EQ(reason, kReasonNone);
  std::uint32_t size = 0;
  ASSERT_EQ(boot->CalculatePrebootImageSize(512, &sizes_, size), 0);
  // With 8,192 sectors per 4 MiB, the expected size is (1 + 8 + 16,384) × 512 = 8,393,216 bytes,
  // which is 8 sectors fewer than kAreaSectors.
  EXPECT_EQ(size, (1 + 8 + 2 * 8192) * 512u) << "Efi64: no loader regions";

  update_.useBiosUsbLegacySupport = true;
  update_.disableUsbMouse = true;
  update_.hostName = test::W(u"WS-1");
  const metadata::BootStreamSet area = Area();
  BootGuardOwner guard;
  ASSERT_EQ(Deploy(*boot, area, guard), 0);
  ASSERT_TRUE(guard);
  // The startup record read back from the deployed image must match these fields, which the
  // settings set just above help decide.
  EXPECT_EQ(test::StartupOf(area.prebootImage), (StartupSettings{0x41, 1, 0, 0, 2, 0}));
  ExtendedTestBootSettings tests;
  ASSERT_EQ(boot->GetExtendedTestBootSettings(area, tests), 0);
  // StartDeploy only stages files; the Windows boot manager file keeps its bytes until Finish
  // runs.
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw) << "switched only by Finish";
  ASSERT_EQ(guard->Finish(), 0);
  EXPECT_EQ(guard->Finish(), 0) << "a second Finish finds nothing left to do";
  guard.reset();
  // After Finish, the Windows boot manager path holds the FDE loader's bytes.
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), Component("efi64/fde_boot.efi"));
  EXPECT_EQ(JudgeDisk(), "");

  // Once the FDE loader is live, a second deployment is refused with result 1 and the
  // incompatible-loader reason; with the flag set the same check passes.
  ASSERT_EQ(boot->CheckIfDeploymentAllowed(0, false, reason), 1);
  EXPECT_EQ(reason, kReasonIncompatibleBootLoader);
  EXPECT_TRUE(tracer().Contains("Incompatible boot loader detected"));
  ASSERT_EQ(boot->CheckIfDeploymentAllowed(0, true, reason), 0);

  // Boot disk data is planted first so the check after Finish can show that removal clears it.
  SetBootDiskData();
  ASSERT_EQ(boot->StartRemove(0, area, kGpt, kBootDisk, guard), 0);
  // The start step of removal already puts back the original boot manager bytes, but the FDE
  // folder stays until Finish.
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw) << "Windows is back at the start step";
  EXPECT_TRUE(EspExists(uefi::kFdeFolder));
  ASSERT_EQ(guard->Finish(), 0);
  EXPECT_FALSE(EspExists(uefi::kFdeFolder));
  EXPECT_FALSE(HasBootDiskData());
  // A second Finish after the cleanup still answers 0.
  EXPECT_EQ(guard->Finish(), 0) << "the cleanup again finds nothing";
  EXPECT_EQ(JudgeDisk(), "");
}

// An image whose version cannot be read (its header damaged) says nothing of the loader
// layout; the ESP does. A staged layout is removed whether the deploy guard finished or not;
// an ESP without one is refused with the image's code and left as it is.
TEST_F(BootSubsystemTest, UnreadableImageVersionRemovesTheLayoutOnTheEsp) {
  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  const std::string bootx64 = EspFile("EFI/Boot/bootx64.efi");
  auto boot = Make();
  BootGuardOwner guard;
  // A blank image and an ESP with no staged layout: the call fails with the image's code and hands
  // out no guard.
  EXPECT_EQ(boot->StartRemove(0, Area(), kGpt, kBootDisk, guard), ulo::result::kInvalidVersion);
  EXPECT_TRUE(tracer().Contains("the ESP holds no boot loader layout to remove"));
  EXPECT_FALSE(guard);

  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "boot managers switched" : "only staged");
    // The image is deployed into one fresh area, but each StartRemove below gets another blank
    // one, so removal must rely on what it finds on the ESP.
    ASSERT_EQ(Deploy(*boot, Area(), guard), 0);
    if (finished) {
      ASSERT_EQ(guard->Finish(), 0);
      EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), Component("efi64/fde_boot.efi"));
    }
    // In the unfinished case, resetting the guard drops the deployment without switching anything,
    // which leaves only the staged folder behind.
    guard.reset();
    SetBootDiskData();
    ASSERT_EQ(boot->StartRemove(0, Area(), kGpt, kBootDisk, guard), 0);
    EXPECT_TRUE(tracer().Contains("removing the boot loader layout found on the ESP"));
    // In both cases the original boot manager and fallback loader bytes are back once the start
    // step of removal returns.
    EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
    EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), bootx64);
    ASSERT_EQ(guard->Finish(), 0);
    guard.reset();
    EXPECT_FALSE(EspExists(uefi::kFdeFolder));
    EXPECT_FALSE(HasBootDiskData());
    EXPECT_EQ(JudgeDisk(), "");
  }
}

TEST_F(BootSubsystemTest, UpdateRoad) {
  auto boot = Make();
  const metadata::BootStreamSet old = Area();
  BootGuardOwner guard;
  ASSERT_EQ(Deploy(*boot, old, guard), 0);
  ASSERT_EQ(guard->Finish(), 0);
  // The severity set on the old image must reach the new image through BeginUpdate; it is read
  // back there as log level 3.
  ASSERT_EQ(boot->SetLogSeverity(old, 900), 0);
  // An extra version folder under the FDE folder, which CommitUpdate must delete while keeping the
  // folder named by the current product version.
  ASSERT_TRUE(platform::CreateDirectoryW(Esp(u"EFI\\Quintavel\\FDE\\0.9.0.1").c_str(), nullptr));

  const metadata::BootStreamSet fresh = Area();
  const std::vector<std::uint8_t> mbr = MbrTemplate(*boot);
  // updateParameters_ places the new image clear of the one written with parameters_.
  ASSERT_EQ(boot->BeginUpdate(0, mbr, old, fresh, &updateParameters_, modules_, false), 0);
  EXPECT_EQ(test::StartupOf(fresh.prebootImage).logLevel, 3u) << "carried over";
  ASSERT_EQ(boot->CommitUpdate(0), 0);
  EXPECT_FALSE(EspExists(u"EFI\\Quintavel\\FDE\\0.9.0.1"));
  EXPECT_TRUE(EspExists(uefi::JoinPath(uefi::kFdeFolder, uefi::ProductVersionText().c_str()).c_str()));
  EXPECT_EQ(JudgeDisk(), "");
}

TEST_F(BootSubsystemTest, PlatformsDecideWhatHappens) {
  std::uint32_t reason = 0;
  auto efi32 = Make(Efi32);
  // A known but unsupported platform is refused with result 1 and its own reason; an unknown
  // number such as 7 is refused as well, with its own trace line.
  EXPECT_EQ(efi32->CheckIfDeploymentAllowed(0, false, reason), 1);
  EXPECT_EQ(reason, kReasonUnsupportedPlatform);
  EXPECT_TRUE(tracer().Contains("Unsupported preboot platform: 2"));
  EXPECT_EQ(Make(7)->CheckIfDeploymentAllowed(0, false, reason), 1);
  EXPECT_TRUE(tracer().Contains("Unknown preboot platform: 7"));

  auto bios = Make(LegacyBios);
  ASSERT_EQ(bios->CheckIfDeploymentAllowed(0, false, reason), 0);
  const metadata::BootStreamSet area = Area();
  BootGuardOwner guard;
  ASSERT_EQ(Deploy(*bios, area, guard), 0);
  // On legacy BIOS neither deployment nor update puts anything on the ESP.
  EXPECT_FALSE(EspExists(uefi::kFdeFolder)) << "nothing on the ESP for legacy BIOS";
  EXPECT_EQ(guard->Finish(), 0);
  const metadata::BootStreamSet fresh = Area();
  const std::vector<std::uint8_t> mbr = MbrTemplate(*bios);
  ASSERT_EQ(bios->BeginUpdate(0, mbr, area, fresh, &updateParameters_, modules_, false), 0);
  EXPECT_FALSE(EspExists(uefi::kFdeFolder));
  EXPECT_EQ(bios->CommitUpdate(0), 0);
  // On BIOS, a rollback after a commit still answers 0.
  EXPECT_EQ(bios->RollbackUpdate(0), 0);

  // MBR removal is trivial whatever the image; wrong arguments are refused.
  ASSERT_EQ(bios->StartRemove(0, Area(), kMbr, 3, guard), 0);
  EXPECT_EQ(guard->Finish(), 0);
  // A bad partition style is refused as an invalid argument, even with an area that holds a
  // deployed image.
  EXPECT_EQ(bios->StartRemove(0, area, 0, kBootDisk, guard), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer().Contains("Incorrect partition style: 0"));
  EXPECT_EQ(bios->StartRemove(0, area, kGpt, 4, guard), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer().Contains("Incorrect disk type: 4"));
  // With valid arguments, a GPT removal on BIOS still reads the image version, so a blank area
  // fails with kInvalidVersion.
  EXPECT_EQ(bios->StartRemove(0, Area(), kGpt, kBootDisk, guard), ulo::result::kInvalidVersion);
}

TEST_F(BootSubsystemTest, OperationModeZeroWritesNothing) {
  auto boot = Make();
  const metadata::BootStreamSet area = Area();
  BootGuardOwner guard;
  // Mode 0 is refused before anything is written: there is no guard, the image bytes stay zero and
  // no folder is made on the ESP.
  EXPECT_EQ(Deploy(*boot, area, guard, 0), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer().Contains("Unknown operation mode"));
  EXPECT_FALSE(guard);
  const auto& bytes = std::static_pointer_cast<MemorySectorStream>(area.prebootImage)->bytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(EspExists(uefi::kFdeFolder));
}

TEST_F(BootSubsystemTest, LoaderRecovery) {
  auto boot = Make();
  std::shared_ptr<IBootLoaderRecovery> recovery;
  ASSERT_EQ(boot->GetLoaderRecovery(recovery), 0);
  ASSERT_TRUE(recovery);
  // A false answer comes from a disk with nothing deployed and also from a disk whose ESP cannot
  // be found.
  EXPECT_FALSE(recovery->IsRestoringWindowsLoaderAvailable(0)) << "nothing deployed";
  EXPECT_FALSE(recovery->IsRestoringWindowsLoaderAvailable(5)) << "no such disk";
  EXPECT_TRUE(tracer().Contains("Failed to locate ESP volume name, 5"));
  EXPECT_FALSE(recovery->IsRestoringFdeLoaderAvailable(0));
  // With nothing staged there is no fde_boot.efi to copy, so restoring the FDE loader fails with a
  // negative code.
  EXPECT_LT(recovery->RestoreFdeLoader(0), 0);
  EXPECT_TRUE(tracer().Contains("Failed to deploy fde_boot.efi to EFI\\Boot\\bootx64.efi"));

  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  const metadata::BootStreamSet area = Area();
  BootGuardOwner guard;
  ASSERT_EQ(Deploy(*boot, area, guard), 0);
  ASSERT_EQ(guard->Finish(), 0);
  EXPECT_TRUE(recovery->IsRestoringWindowsLoaderAvailable(0));
  // Restoring the FDE loader is offered only when it is not already in place; after Finish both
  // boot manager files hold it.
  EXPECT_FALSE(recovery->IsRestoringFdeLoaderAvailable(0)) << "both are FDE already";

  SetBootDiskData();
  // Unlike removal, restoring the Windows loader keeps the boot disk data but still removes the
  // FDE folder.
  ASSERT_EQ(recovery->RestoreWindowsLoader(0), 0);
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
  EXPECT_TRUE(HasBootDiskData()) << "kept by a restore";
  EXPECT_FALSE(EspExists(uefi::kFdeFolder));
  EXPECT_EQ(JudgeDisk(), "");

  // The subsystem goes when the last owner of either interface does.
  std::weak_ptr<IBootSubsystem> watch = boot;
  boot.reset();
  // The recovery object keeps the subsystem alive: the weak pointer expires only when both owners
  // are gone.
  EXPECT_FALSE(watch.expired());
  recovery.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(BootSubsystemTest, ADestroyedDeployGuardSwitchesNothing) {
  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  auto boot = Make();
  const metadata::BootStreamSet area = Area();
  BootGuardOwner guard;
  ASSERT_EQ(Deploy(*boot, area, guard), 0);
  guard.reset();
  // When the guard is destroyed without Finish, the boot manager file keeps its bytes.
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
  EXPECT_TRUE(EspExists(uefi::kFdeFolder)) << "staged files stay";
  ulo::File reopened;
  // Share mode 0 asks for exclusive access, and that open fails while any other handle on the file
  // remains open; success shows the deployment closed its handles.
  EXPECT_EQ(reopened.CreateRaw(Esp(uefi::kBootmgfwPath).c_str(), platform::GENERIC_READ, 0, nullptr,
                           platform::OPEN_EXISTING, 0),
            0)
      << "the handles were closed";
}

TEST(BootSubsystemCreationTest, AnEmptyComponentsPathIsThePbaFolderBesideTheProgram) {
  std::shared_ptr<IBootSubsystem> boot;
  // An empty components path makes the subsystem pick a folder ending in "\pba\" on its own.
  ASSERT_EQ(CreateBootSubsystemEx(ulo::types::wstring_t(), boot, LegacyBios), 0);
  ulo::types::wstring_t path;
  ASSERT_EQ(boot->GetPrebootComponentsPath(path), 0);
  const std::u16string text(path.c_str());
  // Checked first so that substr below never starts past the end of a short path.
  ASSERT_GE(text.size(), 5u);
  EXPECT_EQ(text.substr(text.size() - 5), u"\\pba\\");
}

}  // namespace
}  // namespace fde::boot
