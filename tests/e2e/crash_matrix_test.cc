// Power cuts during run 1's deployment: the program dies right after one of its disk writes
// (whole or torn), then the next start (which finds state 1 and reports the crash) or a forced
// cleanup must give the disk back as it was before the pre-check, with clean file systems.
//
// The default run cuts a sample of the writes on the small disks and three on the default
// disk; the full matrix (label "e2e-long") cuts at each write of the deployment on the small
// disks. COMPAT_PROBE_E2E_FULL_MATRIX is the stride of the full matrix (1: every write), and
// COMPAT_PROBE_E2E_FIRST_CUT and COMPAT_PROBE_E2E_LAST_CUT, when set, the writes it starts from
// and ends at (a region of the matrix re-run alone).

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "damaged_deployment.h"
#include "metadata/metafile_format.h"

namespace compat_probe::e2e {
namespace {

constexpr std::uint64_t kDefaultDiskSize = 8ull << 30;

enum class Recovery { kNextRun, kForcedCleanup };

struct Cut {
  std::uint64_t after;  // writes
  bool torn;
  Recovery recovery;
};

std::string CutName(const Cut& cut) {
  return "cut after write " + std::to_string(cut.after) + (cut.torn ? " (torn)" : "") +
         (cut.recovery == Recovery::kNextRun ? ", then the next run" : ", then --cleanup");
}

// The writes of run 1 on a fresh machine: how many, the one that starts the metadata and the
// one that puts the encryption MBR on sector 0.
struct RunOneWrites {
  std::uint64_t writes = 0;
  std::uint64_t metadata = 0;
  std::uint64_t mbr = 0;
};

class CrashMatrixTest : public DamagedDeploymentTest {
 protected:
  // The writes of run 1 on a fresh machine of the test's profile and `diskSize`, searched once
  // per test program.
  RunOneWrites WritesOf(std::uint64_t diskSize) {
    static std::map<std::pair<Profile, std::uint64_t>, RunOneWrites> searched;
    const auto key = std::make_pair(GetParam(), diskSize);
    if (const auto found = searched.find(key); found != searched.end()) return found->second;
    RunOneWrites run;
    run.writes = WritesOfRunOne(diskSize);
    if (run.writes <= 10) return run;
    run.mbr = MbrWrite(diskSize, run.writes);
    if (run.mbr <= 1) return run;
    run.metadata = MetadataWrite(diskSize, run.mbr);
    if (!HasFailure()) searched[key] = run;
    return run;
  }

  // How many disk writes run 1 makes on a fresh machine of `diskSize`: the smallest cut that
  // the run outlives, less one.
  std::uint64_t WritesOfRunOne(std::uint64_t diskSize) {
    std::uint64_t cut = 1;   // a cut the run did not outlive
    std::uint64_t high = 0;  // a cut it outlived
    while (high == 0) {
      if (CutKillsRunOne(diskSize, cut * 2)) {
        cut *= 2;
      } else {
        high = cut * 2;
      }
      if (HasFatalFailure()) return 0;
    }
    while (high - cut > 1) {
      const std::uint64_t middle = cut + (high - cut) / 2;
      (CutKillsRunOne(diskSize, middle) ? cut : high) = middle;
      if (HasFatalFailure()) return 0;
    }
    return cut;
  }

  // The write that puts the encryption MBR on sector 0, of a run that makes `writes`: the
  // first cut after which sector 0 is no longer the one the maker wrote.
  std::uint64_t MbrWrite(std::uint64_t diskSize, std::uint64_t writes) {
    NewMachine(diskSize);
    const std::string original = ReadImageBytes(Image(), 0, 512);
    // It comes among the last: look there first.
    std::uint64_t unchanged = writes > 256 ? writes - 256 : 0;  // a cut that left sector 0 alone
    std::uint64_t changed = writes;
    if (unchanged != 0) {
      EXPECT_TRUE(CutKillsRunOne(diskSize, unchanged));
      if (ReadImageBytes(Image(), 0, 512) != original) unchanged = 0;
    }
    while (changed - unchanged > 1) {
      const std::uint64_t middle = unchanged + (changed - unchanged) / 2;
      EXPECT_TRUE(CutKillsRunOne(diskSize, middle));
      (ReadImageBytes(Image(), 0, 512) == original ? unchanged : changed) = middle;
      if (HasFailure()) return 0;
    }
    return changed;
  }

  // Where the areas list in the data folder places the three metadata replicas (bytes from the
  // disk's start); empty without a list.
  std::vector<std::uint64_t> ReplicaOffsets() const {
    const std::string list =
        VolumeFile(Image(), Layout().system().first, "ProgramData/compat_probe/areas_info.json", Scratch());
    std::vector<std::uint64_t> offsets;
    if (list.empty()) return offsets;
    boost::property_tree::ptree tree;
    std::istringstream in(list);
    boost::property_tree::read_json(in, tree);
    for (const auto& [key, entry] : tree) {
      const unsigned type = entry.get<unsigned>("area.type", 0);
      if (type >= 1 && type <= 3) offsets.push_back(entry.get<std::uint64_t>("area.location.offset"));
    }
    return offsets;
  }

  // The write that starts the metadata, of a run whose encryption MBR write is `mbrWrite`: the
  // first cut after which a replica's header sector is no longer what the maker left there.
  // The replicas cannot be opened until the last of them is whole, long before sector 0.
  std::uint64_t MetadataWrite(std::uint64_t diskSize, std::uint64_t mbrWrite) {
    EXPECT_TRUE(CutKillsRunOne(diskSize, mbrWrite - 1));
    const std::vector<std::uint64_t> offsets = ReplicaOffsets();
    EXPECT_EQ(offsets.size(), 3u);
    NewMachine(diskSize);
    std::vector<std::string> untouched;
    for (const std::uint64_t offset : offsets) untouched.push_back(ReadImageBytes(Image(), offset, 512));
    const auto written = [&] {
      for (std::size_t i = 0; i < offsets.size(); ++i)
        if (ReadImageBytes(Image(), offsets[i], 512) != untouched[i]) return true;
      return false;
    };
    std::uint64_t unwritten = 0;
    std::uint64_t changed = mbrWrite - 1;
    while (changed - unwritten > 1) {
      const std::uint64_t middle = unwritten + (changed - unwritten) / 2;
      EXPECT_TRUE(CutKillsRunOne(diskSize, middle));
      (written() ? changed : unwritten) = middle;
      if (HasFailure()) return 0;
    }
    return changed;
  }

  bool CutKillsRunOne(std::uint64_t diskSize, std::uint64_t after) {
    NewMachine(diskSize);
    AnswerQuestion(true);
    RequestPowerCut(after, false);
    const ProgramRun run = RunProgram();
    return run.Cut();
  }

  // One cut and its recovery on a fresh machine, made as `prepare` says, whose untouched state
  // is `before`; the run that recovered.
  ProgramRun CutAndRecover(std::uint64_t diskSize, const Cut& cut, const DiskSnapshot& before,
                           const std::string& defragmenter, const std::function<void()>& prepare = {}) {
    SCOPED_TRACE(CutName(cut));
    NewMachine(diskSize);
    if (prepare) prepare();
    AnswerQuestion(true);
    RequestPowerCut(cut.after, cut.torn);
    const ProgramRun cutRun = RunProgram();
    EXPECT_TRUE(cutRun.Cut()) << cutRun.output;
    EXPECT_EQ(cutRun.exitCode, -1);
    if (!cutRun.Cut()) return cutRun;

    // A cut before the deployment started leaves state 0: only the forced cleanup recovers.
    const std::optional<int> state = PrebootTestsState();
    ProgramRun recovery;
    if (cut.recovery == Recovery::kNextRun && state == 1) {
      recovery = RunProgram();
      EXPECT_EQ(recovery.exitCode, 0) << recovery.output;
      EXPECT_NE(recovery.report.find("* [INTERNAL] Previous run was crashed."), std::string::npos) << recovery.report;
      EXPECT_EQ(recovery.report.find(kFailedCleanup), std::string::npos) << recovery.report;
      EXPECT_FALSE(RebootRequested());
    } else {
      recovery = RunProgram({"--cleanup"});
      EXPECT_EQ(recovery.exitCode, 0) << recovery.output;
      EXPECT_NE(recovery.output.find(kCleanupCompleted), std::string::npos) << recovery.output;
    }
    EXPECT_FALSE(RunOnceValue().has_value());
    EXPECT_EQ(DefragmenterStartType(), defragmenter);
    EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
    ExpectDiskAsBefore(before, {}, FsckVerdict::kLostClustersOnly);
    return recovery;
  }

  // Run 1 on a fresh machine, cut after `after` writes.
  void CutRunOne(std::uint64_t diskSize, std::uint64_t after, bool torn) {
    NewMachine(diskSize);
    AnswerQuestion(true);
    RequestPowerCut(after, torn);
    const ProgramRun cutRun = RunProgram();
    ASSERT_TRUE(cutRun.Cut()) << cutRun.output;
  }

  // A "--cleanup" once what kept an earlier one from finishing is mended: it completes and
  // the disk is as before run 1.
  void ExpectLaterCleanupGivesTheDiskBack(const DiskSnapshot& before, const std::string& defragmenter) {
    const ProgramRun later = RunProgram({"--cleanup"});
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_NE(later.output.find(kCleanupCompleted), std::string::npos) << later.output;
    EXPECT_FALSE(DataFolderPresent());
    EXPECT_EQ(DefragmenterStartType(), defragmenter);
    ExpectDiskAsBefore(before, {}, FsckVerdict::kLostClustersOnly);
  }

  // What the stand-in firmware makes of the machine: its exit code and report, the machine's
  // folder left out.
  std::pair<int, std::string> Booted() const {
    const auto booted = tools::machine_maker::RunTool(
        {(std::filesystem::path(PROGRAM_DIR) / "machine_booter").string(), Machine().string()});
    std::string report = booted.output;
    for (std::size_t at = report.find(Machine().string()); at != std::string::npos;
         at = report.find(Machine().string(), at))
      report.replace(at, Machine().string().size(), "<machine>");
    return {booted.exit_code, report};
  }

  // The untouched machine of `diskSize`, and its defragmenter's start type.
  std::pair<DiskSnapshot, std::string> Untouched(std::uint64_t diskSize) {
    NewMachine(diskSize);
    return {Snapshot(), DefragmenterStartType()};
  }

  void RunCuts(std::uint64_t diskSize, const std::vector<Cut>& cuts) {
    const auto [before, defragmenter] = Untouched(diskSize);
    for (const Cut& cut : cuts) {
      CutAndRecover(diskSize, cut, before, defragmenter);
      if (HasFatalFailure()) return;
    }
  }
};

// A spread over the deployment, writes of the metadata (its first, and two while its replicas
// are still being written), then the writes around the one that puts the encryption MBR on
// sector 0 (the deployment's commit point), whole and torn, and the run's last write; both
// recoveries in turn.
std::vector<Cut> Sample(std::uint64_t writes, std::uint64_t metadataWrite, std::uint64_t mbrWrite) {
  const std::vector<std::pair<std::uint64_t, bool>> points = {
      {1, false},           {2, true},           {writes / 4, false},   {writes / 2, true}, {writes * 3 / 4, false},
      {metadataWrite, true}, {metadataWrite + 8, false}, {metadataWrite + 17, true},
      {mbrWrite - 1, true}, {mbrWrite, false},   {mbrWrite, true},      {std::min(mbrWrite + 1, writes), false},
      {writes, false},
  };
  std::vector<Cut> cuts;
  for (const auto& [at, torn] : points)
    cuts.push_back({at, torn, cuts.size() % 2 == 0 ? Recovery::kNextRun : Recovery::kForcedCleanup});
  return cuts;
}

TEST_P(CrashMatrixTest, SampledCutsOnTheSmallDiskAreRecovered) {
  const RunOneWrites run = WritesOf(SmallDiskSize(GetParam()));
  ASSERT_GT(run.writes, 10u);
  ASSERT_GT(run.mbr, 1u);
  ASSERT_GT(run.metadata, 1u);
  ASSERT_LT(run.metadata + 17, run.mbr);
  RunCuts(SmallDiskSize(GetParam()), Sample(run.writes, run.metadata, run.mbr));
}

// An original boot code that starts with a jump (0xEB), neither the maker's zero byte nor the
// encryption MBR's first byte: a cut while the replicas are written leaves metadata that
// cannot be opened beside that sector 0, which the recovery must read as never written. The
// stand-in firmware starts Windows only from the maker's boot code, so the machine is judged
// against itself before run 1, the firmware's word included.
TEST_P(CrashMatrixTest, CutsWhileTheMetadataIsWrittenUnderAnotherBootCodeAreRecovered) {
  const std::uint64_t diskSize = SmallDiskSize(GetParam());
  const RunOneWrites run = WritesOf(diskSize);
  ASSERT_GT(run.metadata, 1u);
  ASSERT_LT(run.metadata + 17, run.mbr);
  const auto jumpBootCode = [this] { Write(0, "\xEB"); };
  NewMachine(diskSize);
  jumpBootCode();
  const DiskSnapshot before = Snapshot();
  const std::string defragmenter = DefragmenterStartType();
  const auto bootedBefore = Booted();
  for (const Cut& cut : {Cut{run.metadata + 8, false, Recovery::kNextRun},
                         Cut{run.metadata + 17, true, Recovery::kForcedCleanup}}) {
    const ProgramRun recovery = CutAndRecover(diskSize, cut, before, defragmenter, jumpBootCode);
    if (HasFatalFailure()) return;
    EXPECT_NE(recovery.log.find("nothing of the encryption MBR in sector 0"), std::string::npos) << recovery.log;
    EXPECT_EQ(Booted(), bootedBefore);
  }
}

// Run 1 cut at its first header write, whole and torn: the replicas hold part of one header
// and cannot be opened, so the recovery judges sector 0 by its first byte. The maker's boot
// code is given back as before run 1. A boot code that starts with the encryption MBR's first
// byte cannot be told from one the deployment tore: the cleanup fails and keeps everything.
TEST_P(CrashMatrixTest, ACutAtTheFirstHeaderWriteIsKeptOnlyUnderTheEncryptionMbrsFirstByte) {
  const std::uint64_t diskSize = SmallDiskSize(GetParam());
  const RunOneWrites run = WritesOf(diskSize);
  ASSERT_GT(run.metadata, 1u);
  {
    const auto [before, defragmenter] = Untouched(diskSize);
    for (const bool torn : {false, true}) {
      const ProgramRun recovery = CutAndRecover(diskSize, {run.metadata, torn, Recovery::kForcedCleanup}, before,
                                                defragmenter);
      if (HasFatalFailure()) return;
      EXPECT_NE(recovery.log.find("nothing of the encryption MBR in sector 0"), std::string::npos) << recovery.log;
    }
  }

  std::ifstream mbrTemplate(ProgramFolder() / "pba" / "bios" / "mbr.bin", std::ios::binary);
  const std::string firstByte(1, static_cast<char>(mbrTemplate.get()));
  ASSERT_TRUE(mbrTemplate.good());
  for (const bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "torn" : "whole");
    NewMachine(diskSize);
    Write(0, firstByte);
    const DiskSnapshot before = Snapshot();
    AnswerQuestion(true);
    RequestPowerCut(run.metadata, torn);
    ASSERT_TRUE(RunProgram().Cut());
    const ProgramRun cleanup = RunProgram({"--cleanup"});
    EXPECT_EQ(cleanup.exitCode, 1) << cleanup.output;
    EXPECT_EQ(cleanup.output.find(kCleanupCompleted), std::string::npos) << cleanup.output;
    EXPECT_NE(cleanup.log.find("Could not open metadata"), std::string::npos) << cleanup.log;
    EXPECT_EQ(cleanup.log.find("No metadata was written"), std::string::npos) << cleanup.log;
    EXPECT_TRUE(ReadImageBytes(Image(), 0, 512) == before.sector0) << "sector 0 kept";
    EXPECT_TRUE(DataFolderPresent());
    EXPECT_EQ(DefragmenterStartType(), "4");
    ExpectToolsClean(Image(), Layout(), Scratch(), FsckVerdict::kLostClustersOnly);
  }
}

// Run 1 cut while it wrote the encryption MBR (sector 0 torn), then its metadata damaged so
// that no replica opens and replica 0 names format version 301 beside two that name 302: the
// recovery must find metadata that was written, fail, and keep sector 0 and the data folder
// for a later cleanup, which gives the disk back once the replicas are whole again.
TEST_P(CrashMatrixTest, ATornMbrBesideMetadataNamingTwoVersionsIsKeptForALaterCleanup) {
  const std::uint64_t diskSize = SmallDiskSize(GetParam());
  const RunOneWrites run = WritesOf(diskSize);
  ASSERT_GT(run.mbr, 1u);
  const auto [before, defragmenter] = Untouched(diskSize);
  CutRunOne(diskSize, run.mbr, true);
  const std::string torn = ReadImageBytes(Image(), 0, 512);
  ASSERT_NE(torn, before.sector0);
  const std::vector<std::uint64_t> offsets = ReplicaOffsets();
  ASSERT_EQ(offsets.size(), 3u);
  // Done twice, undone.
  const auto damage = [&] {
    const auto flip = [this](std::uint64_t offset, char mask) {
      Write(offset, std::string(1, static_cast<char>(ReadImageBytes(Image(), offset, 1)[0] ^ mask)));
    };
    for (const std::uint64_t offset : offsets) flip(offset + 300, 0x01);
    flip(offsets[0] + fde::metadata::metafile::kHeaderOffset + fde::metadata::metafile::kVersion, 302 ^ 301);
  };
  damage();

  const ProgramRun next = RunProgram();
  EXPECT_NE(next.report.find("* [INTERNAL] Previous run was crashed."), std::string::npos) << next.report;
  EXPECT_NE(next.report.find(kFailedCleanup), std::string::npos) << next.report;
  EXPECT_NE(next.log.find("Could not open metadata"), std::string::npos) << next.log;
  EXPECT_EQ(next.log.find("No metadata was written"), std::string::npos) << next.log;
  EXPECT_TRUE(ReadImageBytes(Image(), 0, 512) == torn) << "sector 0 kept";
  EXPECT_TRUE(DataFolderPresent());
  EXPECT_EQ(DefragmenterStartType(), "4");
  ExpectToolsClean(Image(), Layout(), Scratch(), FsckVerdict::kLostClustersOnly);

  damage();
  ExpectLaterCleanupGivesTheDiskBack(before, defragmenter);
}

// Run 1 cut while its replicas are written, and the encryption MBR's template gone from the
// pre-boot components when the cleanup runs: without it sector 0 cannot be told from one the
// deployment tore, so the cleanup fails and keeps the data folder; with the template back a
// later cleanup gives the disk back.
TEST_P(CrashMatrixTest, MetadataThatCannotBeOpenedWithoutTheMbrTemplateIsKeptForALaterCleanup) {
  const std::uint64_t diskSize = SmallDiskSize(GetParam());
  const RunOneWrites run = WritesOf(diskSize);
  ASSERT_GT(run.metadata, 1u);
  ASSERT_LT(run.metadata + 8, run.mbr);
  const auto [before, defragmenter] = Untouched(diskSize);
  CutRunOne(diskSize, run.metadata + 8, false);
  const std::filesystem::path mbrTemplate = ProgramFolder() / "pba" / "bios" / "mbr.bin";
  const std::filesystem::path away = ProgramFolder() / "pba" / "bios" / "mbr.bin.away";
  std::filesystem::rename(mbrTemplate, away);
  const ProgramRun cleanup = RunProgram({"--cleanup"});
  std::filesystem::rename(away, mbrTemplate);
  EXPECT_EQ(cleanup.exitCode, 1) << cleanup.output;
  EXPECT_EQ(cleanup.output.find(kCleanupCompleted), std::string::npos) << cleanup.output;
  EXPECT_NE(cleanup.log.find("Failed to get boot MBR template"), std::string::npos) << cleanup.log;
  EXPECT_TRUE(DataFolderPresent());
  EXPECT_TRUE(ReadImageBytes(Image(), 0, 512) == before.sector0);

  ExpectLaterCleanupGivesTheDiskBack(before, defragmenter);
}

TEST_P(CrashMatrixTest, SampledCutsOnTheDefaultDiskAreRecovered) {
  if (!Uefi()) GTEST_SKIP() << "the default disk is sampled on UEFI";
  const std::uint64_t writes = WritesOfRunOne(kDefaultDiskSize);
  ASSERT_GT(writes, 10u);
  const std::uint64_t mbrWrite = MbrWrite(kDefaultDiskSize, writes);
  ASSERT_GT(mbrWrite, 1u);
  RunCuts(kDefaultDiskSize, {{writes / 3, true, Recovery::kForcedCleanup},
                             {mbrWrite, true, Recovery::kNextRun},
                             {writes, false, Recovery::kForcedCleanup}});
}

TEST_P(CrashMatrixTest, FullCrashMatrixOnTheSmallDisk) {
  const char* stride = std::getenv("COMPAT_PROBE_E2E_FULL_MATRIX");
  if (stride == nullptr) GTEST_SKIP() << "label e2e-long";
  const std::uint64_t step = std::max<std::uint64_t>(1, std::strtoull(stride, nullptr, 10));
  const char* first = std::getenv("COMPAT_PROBE_E2E_FIRST_CUT");
  const std::uint64_t from = first == nullptr ? 1 : std::max<std::uint64_t>(1, std::strtoull(first, nullptr, 10));
  const char* last = std::getenv("COMPAT_PROBE_E2E_LAST_CUT");
  const std::uint64_t writes = WritesOfRunOne(SmallDiskSize(GetParam()));
  ASSERT_GT(writes, 10u);
  const std::uint64_t to = last == nullptr ? writes : std::min<std::uint64_t>(writes, std::strtoull(last, nullptr, 10));
  std::vector<Cut> cuts;
  for (std::uint64_t at = from; at <= to; at += step)
    cuts.push_back({at, at % 4 >= 2, at % 2 == 1 ? Recovery::kNextRun : Recovery::kForcedCleanup});
  if (last == nullptr && (cuts.empty() || cuts.back().after != writes))
    cuts.push_back({writes, true, Recovery::kNextRun});
  RunCuts(SmallDiskSize(GetParam()), cuts);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CrashMatrixTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace compat_probe::e2e
