// The staged copies of the Windows boot managers lost from the FDE folder, or damaged there,
// after the test boot. The removal would read a lost copy as "absent at deployment" and put a
// damaged one in its boot manager's place; either way the ESP would be left with nothing to
// start. Run 2 must refuse instead, before the ESP changes, report the failed cleanup and keep
// the data folder, and a later "--cleanup" must change nothing more until the copies are back.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "damaged_deployment.h"

namespace compat_probe::e2e {
namespace {

class LostBootManagerCopiesTest : public DamagedDeploymentTest {
 protected:
  std::map<std::string, std::string> EspTree() const { return VolumeTree(Image(), Layout().esp().first, Scratch()); }

  // Run 2 failed the cleanup, its log as `refused` checks it, and kept the data folder and the
  // ESP as it found it (`esp`); a later "--cleanup" fails the same way and changes nothing more.
  void ExpectRefusalKeptEverything(const ProgramRun& second, const std::map<std::string, std::string>& esp,
                                   const std::function<void(const std::string& log)>& refused) {
    EXPECT_NE(second.report.find(kFailedCleanup), std::string::npos) << second.report;
    refused(second.log);
    EXPECT_TRUE(DataFolderPresent());
    EXPECT_TRUE(EspTree() == esp) << "the ESP is as run 2 found it";
    ExpectToolsClean(Image(), Layout(), Scratch());

    const DiskSnapshot remains = Snapshot();
    const ProgramRun again = RunProgram({"--cleanup"});
    EXPECT_EQ(again.exitCode, 1) << again.output;
    EXPECT_EQ(again.output.find(kCleanupCompleted), std::string::npos) << again.output;
    refused(again.log);
    EXPECT_TRUE(DataFolderPresent());
    ExpectDiskAsBefore(remains);
  }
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
  ExpectRefusalKeptEverything(second, esp, [](const std::string& log) {
    EXPECT_NE(log.find("No copy of either Windows boot manager"), std::string::npos);
  });

  // What the refusal kept is what the cleanup needs once the copies are back.
  PutOnEsp(kBootmgfwCopy, bootmgfwCopy);
  PutOnEsp(kBootx64Copy, bootx64Copy);
  const ProgramRun repaired = RunProgram({"--cleanup"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
  EXPECT_NE(repaired.output.find(kCleanupCompleted), std::string::npos) << repaired.output;
  EXPECT_FALSE(DataFolderPresent());
  ExpectDiskAsBefore(before);
}

// A staged copy that is there but is no Windows boot manager (empty, or a folder), beside the
// other copy damaged too or gone. The removal names the damaged copies and changes nothing; the
// machine keeps the FDE loader, which finds no Windows behind it.
TEST_P(LostBootManagerCopiesTest, DamagedCopiesAreNeverPutBack) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool bootx64CopyDamaged;
  };
  const Case cases[] = {
      {"both copies empty",
       [this] {
         PutOnEsp(kBootmgfwCopy, "");
         PutOnEsp(kBootx64Copy, "");
       },
       true},
      {"bootmgfw copy empty, bootx64 copy gone",
       [this] {
         PutOnEsp(kBootmgfwCopy, "");
         DeleteFromEsp(kBootx64Copy);
       },
       false},
      {"bootmgfw copy a folder, bootx64 copy gone",
       [this] {
         DeleteFromEsp(kBootmgfwCopy);
         MakeFolderOnEsp(kBootmgfwCopy);
         DeleteFromEsp(kBootx64Copy);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewMachine();
    const std::string defragmenter = DefragmenterStartType();
    const DiskSnapshot before = Snapshot();
    std::map<std::string, std::string> esp;
    const ProgramRun second = DeployBootAndDamage([&] {
      ASSERT_TRUE(EspFile(kBootmgfwCopy) == before.bootmgfw);
      ASSERT_TRUE(EspFile(kBootx64Copy) == before.bootx64);
      c.damage();
      esp = EspTree();
      const std::string fdeLoader = esp["/EFI/Quintavel/FDE/fde_boot.efi"];
      ASSERT_NE(fdeLoader, "");
      ASSERT_EQ(esp["/EFI/Microsoft/Boot/bootmgfw.efi"], fdeLoader);
      ASSERT_EQ(esp["/EFI/Boot/bootx64.efi"], fdeLoader);
    });
    ASSERT_FALSE(HasFatalFailure());
    // The refusal names the damaged copies, and only those.
    const auto expectRefusal = [&](const std::string& log) {
      const std::size_t at = log.find("not read as a Windows boot manager");
      EXPECT_NE(at, std::string::npos) << "the refusal names no copy";
      if (at == std::string::npos) return;
      const std::string line = log.substr(at, log.find('\n', at) - at);
      EXPECT_NE(line.find("winboot\\bootmgfw.efi"), std::string::npos) << line;
      EXPECT_EQ(line.find("winboot\\bootx64.efi") != std::string::npos, c.bootx64CopyDamaged) << line;
    };
    ExpectRefusalKeptEverything(second, esp, expectRefusal);

    // The FDE loader the refusals kept has no Windows boot manager to start.
    const std::string boot = BootToNoOperatingSystem();
    EXPECT_NE(boot.find("the FDE loader chains to winboot\\bootmgfw.efi, which is not the Windows boot manager"),
              std::string::npos)
        << boot;
    EXPECT_EQ(boot.find("Windows started"), std::string::npos) << boot;

    // What the refusal kept is what the cleanup needs once sound copies are back.
    if (EspTree()[std::string("/") + kBootmgfwCopy] == "<dir>") DeleteFolderFromEsp(kBootmgfwCopy);
    PutOnEsp(kBootmgfwCopy, before.bootmgfw);
    PutOnEsp(kBootx64Copy, before.bootx64);
    ASSERT_FALSE(HasFatalFailure());
    ExpectCleanupGivesTheMachineBack(before, defragmenter);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, LostBootManagerCopiesTest, ::testing::Values(Profile::kUefiGpt), ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
