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
#include <sstream>

#include "program_machine.h"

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

class CrashMatrixTest : public ProgramMachineTest {
 protected:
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

  // One cut and its recovery on a fresh machine whose untouched state is `before`.
  void CutAndRecover(std::uint64_t diskSize, const Cut& cut, const DiskSnapshot& before,
                     const std::string& defragmenter) {
    SCOPED_TRACE(CutName(cut));
    NewMachine(diskSize);
    AnswerQuestion(true);
    RequestPowerCut(cut.after, cut.torn);
    const ProgramRun cutRun = RunProgram();
    ASSERT_TRUE(cutRun.Cut()) << cutRun.output;
    EXPECT_EQ(cutRun.exitCode, -1);

    // A cut before the deployment started leaves state 0: only the forced cleanup recovers.
    const std::optional<int> state = PrebootTestsState();
    if (cut.recovery == Recovery::kNextRun && state == 1) {
      const ProgramRun next = RunProgram();
      EXPECT_EQ(next.exitCode, 0) << next.output;
      EXPECT_NE(next.report.find("* [INTERNAL] Previous run was crashed."), std::string::npos) << next.report;
      EXPECT_EQ(next.report.find("Cleanup after preboot tests was failed."), std::string::npos) << next.report;
      EXPECT_FALSE(RebootRequested());
    } else {
      const ProgramRun cleanup = RunProgram({"--cleanup"});
      EXPECT_EQ(cleanup.exitCode, 0) << cleanup.output;
      EXPECT_NE(cleanup.output.find("Compat Probe cleanup completed"), std::string::npos) << cleanup.output;
    }
    EXPECT_FALSE(RunOnceValue().has_value());
    EXPECT_EQ(DefragmenterStartType(), defragmenter);
    EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
    ExpectDiskAsBefore(before, {}, FsckVerdict::kLostClustersOnly);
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
  const std::uint64_t writes = WritesOfRunOne(SmallDiskSize(GetParam()));
  ASSERT_GT(writes, 10u);
  const std::uint64_t mbrWrite = MbrWrite(SmallDiskSize(GetParam()), writes);
  ASSERT_GT(mbrWrite, 1u);
  const std::uint64_t metadataWrite = MetadataWrite(SmallDiskSize(GetParam()), mbrWrite);
  ASSERT_GT(metadataWrite, 1u);
  ASSERT_LT(metadataWrite + 17, mbrWrite);
  RunCuts(SmallDiskSize(GetParam()), Sample(writes, metadataWrite, mbrWrite));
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
