// Runs that must not touch the boot disk: the administrator declines the pre-boot test, the
// support check rejects the disk, the boot subsystem does not allow the deployment; and the
// forced cleanup, which gives back everything after run 1 and changes nothing on a fresh
// machine. The first run makes the program's data folder on C: before anything else and a run
// that ends with its report keeps it: that empty folder is the only trace a refused run leaves.

#include <gtest/gtest.h>

#include <fstream>

#include "program_machine.h"
#include "tools/machine_maker/run_tool.h"
#include "tools/pe_stub/pe_image.h"

namespace compat_probe::e2e {
namespace {

namespace fs = std::filesystem;
using tools::machine_maker::RunTool;

const std::set<std::string> kDataFolder = {"/ProgramData/compat_probe"};

class RefusedRunTest : public ProgramMachineTest {
 protected:
  // Run 1 on the machine as the test left it, the question answered `yes`: it ends at once
  // with its report holding `issue`, asks for no reboot, adds no autostart, keeps the
  // defragmenter and leaves the disk as it found it but for the empty data folder.
  ProgramRun ExpectRefusedRun(const std::string& issue, bool yes = true) {
    const std::string defragmenter = DefragmenterStartType();
    const DiskSnapshot before = Snapshot();
    AnswerQuestion(yes);
    ProgramRun run = RunProgram();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.report.find(issue), std::string::npos) << run.report;
    EXPECT_EQ(CountOf(run.log, "END PRECHECK LOG"), 1u);
    EXPECT_FALSE(RebootRequested());
    EXPECT_FALSE(RunOnceValue().has_value());
    EXPECT_EQ(DefragmenterStartType(), defragmenter);
    ExpectDiskAsBefore(before, kDataFolder);
    return run;
  }
};

TEST_P(RefusedRunTest, DecliningThePrebootTestLeavesTheDiskAsItWas) {
  const ProgramRun run = ExpectRefusedRun("* [SKIPPED] Preboot tests were skipped.", false);
  EXPECT_NE(run.report.find("Some tests were skipped by user."), std::string::npos) << run.report;
}

// The boot disk's C: is refused the data folder before the support check could look at the
// disk: the run ends with an internal error and has written nothing.
TEST_P(RefusedRunTest, AWriteProtectedDiskIsNeverWritten) {
  auto description = Description();
  description.get_child("disks").begin()->second.put("write_protected", "true");
  SaveDescription(description);
  AnswerQuestion(true);
  const ProgramRun run = RunProgram();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.report.find("* [INTERNAL] Internal error occurred during compatibility check."), std::string::npos)
      << run.report;
  EXPECT_NE(run.log.find("failed to create directory [C:\\ProgramData\\compat_probe]"), std::string::npos);
  EXPECT_EQ(run.output.find("Run additional tests?"), std::string::npos);
  EXPECT_FALSE(RebootRequested());
  EXPECT_FALSE(RunOnceValue().has_value());
  ExpectImageAsMade();
}

TEST_P(RefusedRunTest, ForcedCleanupAfterRunOneGivesEverythingBack) {
  AnswerQuestion(true);
  const std::string defragmenter = DefragmenterStartType();
  const DiskSnapshot before = Snapshot();
  ASSERT_EQ(RunProgram().exitCode, 0);
  ASSERT_EQ(PrebootTestsState(), 2);
  const ProgramRun cleanup = RunProgram({"--cleanup"});
  EXPECT_EQ(cleanup.exitCode, 0) << cleanup.output;
  EXPECT_NE(cleanup.output.find("Compat Probe cleanup completed"), std::string::npos) << cleanup.output;
  EXPECT_TRUE(cleanup.report.empty());
  EXPECT_FALSE(RunOnceValue().has_value());
  EXPECT_EQ(DefragmenterStartType(), defragmenter);
  EXPECT_NE(PrebootTestsState(), 2);
  EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
  ExpectDiskAsBefore(before);
}

TEST_P(RefusedRunTest, ForcedCleanupOnAFreshMachineChangesNothing) {
  const std::string defragmenter = DefragmenterStartType();
  const ProgramRun cleanup = RunProgram({"--cleanup"});
  EXPECT_EQ(cleanup.exitCode, 0) << cleanup.output;
  EXPECT_NE(cleanup.output.find("Compat Probe cleanup completed"), std::string::npos) << cleanup.output;
  EXPECT_FALSE(RunOnceValue().has_value());
  EXPECT_EQ(DefragmenterStartType(), defragmenter);
  EXPECT_FALSE(RebootRequested());
  ExpectImageAsMade();
}

INSTANTIATE_TEST_SUITE_P(Profiles, RefusedRunTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

// The rejections that only a UEFI boot disk can meet.
using RefusedUefiRunTest = RefusedRunTest;

TEST_P(RefusedUefiRunTest, ASecondEfiSystemPartitionIsRejectedUntouched) {
  // The reserved partition becomes a second EFI system partition (no file system: the
  // snapshot keeps counting its sectors among those outside the volumes).
  const auto retyped = RunTool({"sgdisk", "--typecode=2:EF00", Image().string()});
  ASSERT_EQ(retyped.exit_code, 0) << retyped.output;
  ExpectRefusedRun("* [MAJOR] Encryption of boot disk is not supported: unsupported partitioning scheme");
}

TEST_P(RefusedUefiRunTest, ABootManagerNotFromMicrosoftIsNotReplaced) {
  tools::pe_stub::PeImageOptions options;
  options.version.companyName = u"Contoso Boot Systems";
  options.version.productName = u"Contoso Boot Manager";
  const std::vector<std::uint8_t> bytes = tools::pe_stub::BuildPeImage(options);
  const fs::path stranger = Machine().parent_path() / "bootmgfw.efi";
  std::ofstream(stranger, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
  const auto copied = RunTool({"mcopy", "-o", "-i", Image().string() + "@@" + std::to_string(Layout().esp().first * 512),
                               stranger.string(), "::/EFI/Microsoft/Boot/bootmgfw.efi"});
  ASSERT_EQ(copied.exit_code, 0) << copied.output;
  ExpectRefusedRun("* [MAJOR] Encryption of boot disk is not supported: incompatible bootmgfw.efi or bootx64.efi");
}

INSTANTIATE_TEST_SUITE_P(Profiles, RefusedUefiRunTest, ::testing::Values(Profile::kUefiGpt), ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
