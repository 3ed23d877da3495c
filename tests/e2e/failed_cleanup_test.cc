// What a cleanup may touch and what it must keep when it cannot finish. The state file names
// the data folder the cleanup removes, so a hostile or stale path there must never reach
// anything else; and a test that cannot be taken off the disk (its metadata damaged after
// run 1) is a failed cleanup: reported, with the data folder and the
// defragmenter's saved setting kept for a later cleanup, and on UEFI the Windows boot
// managers back in place so that the machine starts Windows whatever else failed.

#include <gtest/gtest.h>

#include <fstream>

#include "damaged_deployment.h"
#include "metadata/metafile_format.h"
#include "tools/machine_maker/run_tool.h"

namespace compat_probe::e2e {
namespace {

namespace fs = std::filesystem;
using tools::machine_maker::RunTool;

class FailedCleanupTest : public DamagedDeploymentTest {
 protected:
  int Mtools(const std::string& tool, const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {tool, "-i",
                                        Image().string() + "@@" + std::to_string(Layout().system().first * 512)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunTool(command).exit_code;
  }

  // A folder on C: with one file in it, for the cleanup to leave alone; the folders above it
  // are made when missing.
  void MakeFolderWithFile(const std::string& folder) const {
    for (std::size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1))
      Mtools("mmd", {"::/" + folder.substr(0, slash)});
    Mtools("mmd", {"::/" + folder});
    const fs::path file = Scratch().parent_path() / "keep.txt";
    std::ofstream(file) << "not the pre-check's";
    ASSERT_EQ(Mtools("mcopy", {"-D", "o", file.string(), "::/" + folder + "/keep.txt"}), 0) << folder;
  }

  void WriteState(const std::string& json) const {
    std::ofstream(ProgramFolder() / "compat_probe.state", std::ios::binary | std::ios::trunc) << json;
  }
};

// A state file is the program's own, but nothing it says may make the cleanup remove anything
// outside the data folder: neither the run that finds an interrupted deployment nor
// "--cleanup".
TEST_P(FailedCleanupTest, StoredDataFolderNeverSteersTheCleanupElsewhere) {
  MakeFolderWithFile("ProgramData/Other");
  MakeFolderWithFile("Windows/System32");
  const std::string defragmenter = DefragmenterStartType();
  const DiskSnapshot before = Snapshot();
  const struct {
    const char* path;  // as JSON text
    bool trusted;      // names the data folder itself
  } cases[] = {
      {R"(C:\\Windows)", false},
      {R"(C:\\)", false},
      {R"(C:\\ProgramData)", false},
      {R"(C:\\ProgramData\\Other)", false},
      {R"(C:\\ProgramData\\compat_probe\\..)", false},
      {R"(C:\\ProgramData\\Other\\..\\compat_probe)", false},
      {R"(C:/ProgramData/compat_probe/../Other)", false},
      {R"(D:\\ProgramData\\compat_probe)", false},
      {R"(\\\\?\\C:\\Windows)", false},
      {R"(\\\\.\\C:\\ProgramData\\compat_probe)", false},
      {R"(\\\\server\\share\\ProgramData\\compat_probe)", false},
      {R"(ProgramData\\compat_probe)", false},
      {R"(c:\\programdata\\COMPAT_PROBE\\)", true},
      {R"(C:\\ProgramData\\compat_probe)", true},
  };
  for (const auto& c : cases) {
    for (const bool forced : {false, true}) {
      SCOPED_TRACE(std::string(c.path) + (forced ? " --cleanup" : " after a crashed run"));
      WriteState(std::string(R"({"prebootTestsState": "1", "precheckDataLocation": ")") + c.path + "\"}");
      const ProgramRun run = forced ? RunProgram({"--cleanup"}) : RunProgram();
      EXPECT_EQ(run.exitCode, 0) << run.output;
      if (forced) {
        EXPECT_NE(run.output.find(kCleanupCompleted), std::string::npos) << run.output;
      } else {
        EXPECT_NE(run.report.find("Previous run was crashed."), std::string::npos) << run.report;
        EXPECT_EQ(run.report.find(kFailedCleanup), std::string::npos) << run.report;
      }
      EXPECT_EQ(run.log.find("is not the data folder, using default") == std::string::npos, c.trusted) << run.log;
      EXPECT_EQ(PrebootTestsState(), 0);
      ExpectDiskAsBefore(before);
      EXPECT_EQ(DefragmenterStartType(), defragmenter);
    }
  }
}

// All three metadata replicas damaged after run 1, before the test boot: the drivers cannot
// open the disk by the pre-check's id, yet its sector 0 still carries that id. Nothing may call
// that clean. On UEFI the FDE loader still chains to the staged Windows boot manager and run 2
// must report the failed cleanup; on BIOS the pre-boot cannot read the original sector 0 it
// chains to, and the machine starts nothing.
TEST_P(FailedCleanupTest, UnreadableMetadataIsAFailedCleanupNotACleanDisk) {
  const DiskSnapshot before = Snapshot();
  std::vector<Damage> replicas;
  if (Uefi()) {
    const ProgramRun second = DeployDamageAndBoot([&] { replicas = DamageDeployment(DamageKind::kMetadata); });
    ExpectFailedCleanupKeptEverything(second, before);
  } else {
    DeployTest();
    replicas = DamageDeployment(DamageKind::kMetadata);
    const std::string boot = BootToNoOperatingSystem();
    EXPECT_NE(boot.find("the pre-boot cannot read the original sector 0 from the metadata"), std::string::npos)
        << boot;
  }
  EXPECT_TRUE(ReadImageBytes(Image(), 0, 512) != before.sector0) << "the encryption MBR went";

  // A later "--cleanup" cannot remove the test either, and says so.
  const ProgramRun again = RunProgram({"--cleanup"});
  EXPECT_EQ(again.exitCode, 1) << again.output;
  EXPECT_EQ(again.output.find(kCleanupCompleted), std::string::npos) << again.output;
  EXPECT_TRUE(DataFolderPresent());

  // With the metadata readable again, "--cleanup" gives the disk back as it was.
  Repair(replicas);
  const ProgramRun repaired = RunProgram({"--cleanup"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
  EXPECT_NE(repaired.output.find(kCleanupCompleted), std::string::npos) << repaired.output;
  ExpectDiskAsBefore(before);
  EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
}

// Run 1 deployed, then sector 0 torn as a write of the encryption MBR cut half way leaves it
// (the new boot code's first 256 bytes, then the original's), and every replica's header
// robbed of its signature, or its whole header sector zeroed, while the rest of it stays: the
// drivers cannot open the disk, yet the replicas are written metadata and the only record of
// the original sector 0. The cleanup must not take their places for never written: it fails
// and keeps sector 0 and the data folder, and once the headers are back a cleanup gives the
// disk back. With one replica left whole the metadata opens, and the first cleanup gives the
// disk back. On UEFI the Windows boot managers are put back by hand first, so that only sector
// 0 is left to undo.
TEST_P(FailedCleanupTest, WrittenReplicasThatCannotBeOpenedAreKeptForALaterCleanup) {
  constexpr std::size_t kTagAt = fde::metadata::metafile::kHeaderOffset + fde::metadata::metafile::kDiskTag;
  constexpr std::size_t kTagBytes = 8;
  constexpr std::size_t kSectorBytes = 512;
  enum class HeaderDamage { kTagFirstByte, kTagMoved, kSectorZeroed };
  const struct {
    const char* name;
    HeaderDamage damage;
    std::size_t replicas;  // damaged, from replica 0
  } cases[] = {
      {"every tag's first byte changed", HeaderDamage::kTagFirstByte, 3},
      {"every tag moved to the replica's next sector", HeaderDamage::kTagMoved, 3},
      {"every header sector zeroed", HeaderDamage::kSectorZeroed, 3},
      {"two header sectors zeroed, the last replica whole", HeaderDamage::kSectorZeroed, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewMachine();
    const std::string defragmenter = DefragmenterStartType();
    const DiskSnapshot before = Snapshot();
    DeployTest();
    const auto mbr = DeployedMbr();
    ASSERT_TRUE(mbr);
    if (Uefi()) {
      PutOnEsp("EFI/Microsoft/Boot/bootmgfw.efi", before.bootmgfw);
      PutOnEsp("EFI/Boot/bootx64.efi", before.bootx64);
    }
    const std::string torn = ReadImageBytes(Image(), 0, 256) + before.sector0.substr(256);
    Write(0, torn);
    std::vector<Damage> headers;
    const auto offsets = mbr->GetHeader().GetMetafileLocation().offsets;
    for (std::size_t replica = 0; replica < c.replicas; ++replica) {
      const std::uint64_t offset = offsets[replica];
      headers.push_back({offset, ReadImageBytes(Image(), offset, 2 * kSectorBytes)});
      const std::string tag = headers.back().original.substr(kTagAt, kTagBytes);
      switch (c.damage) {
        case HeaderDamage::kTagFirstByte:
          Write(offset + kTagAt, std::string(1, static_cast<char>(tag[0] ^ 0x01)));
          break;
        case HeaderDamage::kTagMoved:
          Write(offset + kTagAt, std::string(kTagBytes, '\0'));
          Write(offset + kSectorBytes + kTagAt, tag);
          break;
        case HeaderDamage::kSectorZeroed:
          Write(offset, std::string(kSectorBytes, '\0'));
          break;
      }
    }

    if (c.replicas == offsets.size()) {
      const ProgramRun cleanup = RunProgram({"--cleanup"});
      EXPECT_EQ(cleanup.exitCode, 1) << cleanup.output;
      EXPECT_EQ(cleanup.output.find(kCleanupCompleted), std::string::npos) << cleanup.output;
      EXPECT_NE(cleanup.log.find("Could not open metadata"), std::string::npos) << cleanup.log;
      EXPECT_EQ(cleanup.log.find("No metadata was written"), std::string::npos) << cleanup.log;
      EXPECT_TRUE(ReadImageBytes(Image(), 0, 512) == torn) << "sector 0 kept";
      EXPECT_TRUE(DataFolderPresent());
      EXPECT_EQ(DefragmenterStartType(), "4");
      ExpectToolsClean(Image(), Layout(), Scratch());
      Repair(headers);
    }

    const ProgramRun later = RunProgram({"--cleanup"});
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_NE(later.output.find(kCleanupCompleted), std::string::npos) << later.output;
    EXPECT_EQ(later.log.find("No metadata was written"), std::string::npos) << later.log;
    EXPECT_FALSE(DataFolderPresent());
    EXPECT_EQ(DefragmenterStartType(), defragmenter);
    EXPECT_FALSE(RunOnceValue().has_value());
    EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
    ExpectDiskAsBefore(before);
    const BootResult boot = Boot();
    EXPECT_NE(boot.output.find("Windows started"), std::string::npos) << boot.output;
    EXPECT_FALSE(boot.run.has_value()) << boot.output;
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FailedCleanupTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
