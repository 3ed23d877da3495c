// The machine starts Windows after a test boot only through the Windows boot code the loader
// kept: on UEFI the staged copy of the boot manager in the FDE folder, on BIOS the original
// sector 0 behind an encryption MBR whose own code loads the pre-boot. Where that chain is
// broken the machine starts nothing, and the administrator's "--cleanup" gives the disk back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "damaged_deployment.h"
#include "tools/machine_maker/made_once.h"

namespace compat_probe::e2e {
namespace {

namespace fs = std::filesystem;
class BootChainTest : public DamagedDeploymentTest {
 protected:
  // The machine folder and the program's state, kept aside and put back whole.
  void Keep(const fs::path& aside) const {
    fs::create_directories(aside);
    ASSERT_EQ(tools::machine_maker::CopyMachine(Machine(), aside / "machine"), "");
    for (const char* file : {"compat_probe.state", "compat_probe.state.bak"})
      if (fs::exists(ProgramFolder() / file)) fs::copy_file(ProgramFolder() / file, aside / file);
  }
  void PutBack(const fs::path& aside) const {
    fs::remove_all(Machine());
    ASSERT_EQ(tools::machine_maker::CopyMachine(aside / "machine", Machine()), "");
    for (const char* file : {"compat_probe.state", "compat_probe.state.bak"}) {
      fs::remove(ProgramFolder() / file);
      if (fs::exists(aside / file)) fs::copy_file(aside / file, ProgramFolder() / file);
    }
  }
};

// The pre-boot image damaged and the FDE folder's staged boot manager copies gone before the
// test boot: the pre-boot cannot read its image, and the FDE loader has nothing to chain to.
// With the copies back (as from the installation media), "--cleanup" takes the test away.
TEST_P(BootChainTest, TheFdeLoaderStartsNothingWithoutTheStagedBootManager) {
  if (!Uefi()) GTEST_SKIP() << "the FDE loader of UEFI";
  const std::string defragmenter = DefragmenterStartType();
  const DiskSnapshot before = Snapshot();
  DeployTest();
  const std::string bootmgfw = EspFile(kBootmgfwCopy);
  const std::string bootx64 = EspFile(kBootx64Copy);
  ASSERT_FALSE(bootmgfw.empty() || bootx64.empty());
  DamageDeployment(DamageKind::kPrebootImage);
  DeleteFromEsp(kBootmgfwCopy);
  DeleteFromEsp(kBootx64Copy);
  ASSERT_FALSE(HasFatalFailure());

  const std::string boot = BootToNoOperatingSystem();
  EXPECT_NE(boot.find("pre-boot: no version 6 image header"), std::string::npos) << boot;
  EXPECT_NE(boot.find("the FDE loader finds neither winboot\\bootmgfw.efi nor winboot\\bootx64.efi"),
            std::string::npos)
      << boot;
  EXPECT_EQ(PrebootTestsState(), 2);

  PutOnEsp(kBootmgfwCopy, bootmgfw);
  PutOnEsp(kBootx64Copy, bootx64);
  ASSERT_FALSE(HasFatalFailure());
  ExpectCleanupGivesTheMachineBack(before, defragmenter);
}

// Run 2 puts the original sector 0 back with one write; the power goes half way through it. The
// sector then holds the maker's first 256 bytes before the rest of the encryption MBR, its
// header sound: neither boot code runs, so the machine starts nothing until "--cleanup" has
// finished the removal.
TEST_P(BootChainTest, ARestoreOfSectorZeroTornByAPowerCutStartsNothing) {
  if (Uefi()) GTEST_SKIP() << "a legacy BIOS runs sector 0";
  const std::string defragmenter = DefragmenterStartType();
  const DiskSnapshot before = Snapshot();
  DeployTest();
  const std::string deployed = ReadImageBytes(Image(), 0, 512);
  const std::string boot = BootWithoutEntry();
  EXPECT_NE(boot.find("pre-boot: outcome passed"), std::string::npos) << boot;
  const fs::path aside = Machine().parent_path() / "after-test-boot";
  Keep(aside);
  ASSERT_FALSE(HasFatalFailure());

  // The write of run 2 that restores sector 0: the first cut after which it changed.
  const auto sectorZeroAfterCut = [&](std::uint64_t after, bool torn) {
    PutBack(aside);
    RequestPowerCut(after, torn);
    const ProgramRun run = RunProgram();
    EXPECT_TRUE(run.Cut()) << run.output;
    return ReadImageBytes(Image(), 0, 512);
  };
  std::uint64_t unchanged = 0;
  std::uint64_t changed = 1;
  while (sectorZeroAfterCut(changed, false) == deployed) {
    unchanged = changed;
    changed *= 2;
    ASSERT_FALSE(HasFailure());
    ASSERT_LT(changed, 1u << 20);
  }
  while (changed - unchanged > 1) {
    const std::uint64_t middle = unchanged + (changed - unchanged) / 2;
    (sectorZeroAfterCut(middle, false) == deployed ? unchanged : changed) = middle;
    ASSERT_FALSE(HasFailure());
  }

  const std::string torn = sectorZeroAfterCut(changed, true);
  ASSERT_TRUE(torn == before.sector0.substr(0, 256) + deployed.substr(256)) << "not torn after 256 bytes";
  const std::string stopped = BootToNoOperatingSystem();
  EXPECT_NE(stopped.find("BIOS: sector 0 holds a boot code the machine was not made with"), std::string::npos)
      << stopped;
  ExpectCleanupGivesTheMachineBack(before, defragmenter);
}

INSTANTIATE_TEST_SUITE_P(Profiles, BootChainTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
