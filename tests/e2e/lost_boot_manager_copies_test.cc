// Both staged copies of the Windows boot managers lost from the FDE folder after the test
// boot. The removal would read each as "absent at deployment" and delete the FDE loader from
// both places, leaving an ESP with nothing to start; run 2 must refuse instead, before the
// ESP changes, report the failed cleanup and keep the data folder, and a later "--cleanup"
// must change nothing more until the copies are back.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "damaged_deployment.h"

namespace compat_probe::e2e {
namespace {

class LostBootManagerCopiesTest : public DamagedDeploymentTest {
 protected:
  std::map<std::string, std::string> EspTree() const { return VolumeTree(Image(), Layout().esp().first, Scratch()); }
};

TEST_P(LostBootManagerCopiesTest, RemovalIsRefusedAndTheEspKeepsItsFdeLoader) {
  const DiskSnapshot before = Snapshot();
  std::string bootmgfwCopy;
  std::string bootx64Copy;
  std::map<std::string, std::string> esp;
  // Run 2 is the entry that the test boot would have started.
  const ProgramRun second = DeployBootAndDamage([&] {
    bootmgfwCopy = EspFile(kBootmgfwCopy);
    bootx64Copy = EspFile(kBootx64Copy);
    ASSERT_TRUE(bootmgfwCopy == before.bootmgfw);
    ASSERT_TRUE(bootx64Copy == before.bootx64);
    DeleteFromEsp(kBootmgfwCopy);
    DeleteFromEsp(kBootx64Copy);
    esp = EspTree();
    ASSERT_EQ(esp["/EFI/Quintavel/FDE/winboot"], "<dir>");
    ASSERT_EQ(esp.count(std::string("/") + kBootmgfwCopy) + esp.count(std::string("/") + kBootx64Copy), 0u);
    const std::string fdeLoader = esp["/EFI/Quintavel/FDE/fde_boot.efi"];
    ASSERT_NE(fdeLoader, "");
    ASSERT_EQ(esp["/EFI/Microsoft/Boot/bootmgfw.efi"], fdeLoader);
    ASSERT_EQ(esp["/EFI/Boot/bootx64.efi"], fdeLoader);
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(second.report.find(kFailedCleanup), std::string::npos) << second.report;
  EXPECT_NE(second.log.find("No copy of either Windows boot manager"), std::string::npos);
  EXPECT_TRUE(DataFolderPresent());
  EXPECT_TRUE(EspTree() == esp) << "the ESP is as run 2 found it";
  ExpectToolsClean(Image(), Layout(), Scratch());

  const DiskSnapshot remains = Snapshot();
  const ProgramRun again = RunProgram({"--cleanup"});
  EXPECT_EQ(again.exitCode, 1) << again.output;
  EXPECT_EQ(again.output.find(kCleanupCompleted), std::string::npos) << again.output;
  EXPECT_NE(again.log.find("No copy of either Windows boot manager"), std::string::npos);
  EXPECT_TRUE(DataFolderPresent());
  ExpectDiskAsBefore(remains);

  // What the refusal kept is what the cleanup needs once the copies are back.
  PutOnEsp(kBootmgfwCopy, bootmgfwCopy);
  PutOnEsp(kBootx64Copy, bootx64Copy);
  const ProgramRun repaired = RunProgram({"--cleanup"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
  EXPECT_NE(repaired.output.find(kCleanupCompleted), std::string::npos) << repaired.output;
  EXPECT_FALSE(DataFolderPresent());
  ExpectDiskAsBefore(before);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LostBootManagerCopiesTest, ::testing::Values(Profile::kUefiGpt), ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
