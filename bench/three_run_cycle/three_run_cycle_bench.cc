// The whole pre-check on a machine with a disk of 8 GiB, 64 GiB, 512 GiB, 1 TiB and 2 TiB
// (the largest a FAT32 system volume allows), per profile: run 1, the boot whose
// pre-boot stand-in reports "passed" (and starts run 2 through RunOnce), the boot that starts
// run 3 - each a child process started as scripts/demo starts it - against the I/O lower
// bound: dd writing as many bytes as run 1 wrote to the disk into the same image file. What
// run 1 writes grows only with the journals it sizes by the disk (a few hundred MiB on any
// of these), and nothing else of its time or memory should follow the disk's size. A size
// whose sparse image the file system holding the build cannot take is skipped, with the
// reason, as is one machine_maker refuses (another build's).
//
// The machine is made once per profile and size, outside the timing; every round starts from a
// sparse copy of it (untimed). The dd bound writes into a fresh copy the same way, at the
// middle of the disk (a hole of the image, as the places run 1 writes are). The simulated
// machine writes its images with plain pwrite and never asks the host to flush them (its
// flush requests only count), so the matching dd is `conv=notrunc` without a sync; dd with a
// final fsync is printed too, as the bound for writes that reach the host's disk.
//
// Counters (medians over the rounds unless said otherwise):
//   cycle_s, run1_s, boot1_s, boot2_s      wall time of the cycle and of each child (a boot's
//                                          time includes the run it starts)
//   dd_s, dd_fsync_s, cycle_to_dd,         the bounds and the cycle's ratio to each
//   cycle_to_dd_fsync
//   run1_MiB_written ... run3_MiB_written, boot1_MiB_written, boot2_MiB_written
//                                          disk bytes each process wrote (its I/O counters)
//   run2_s, run3_s                         wall time of run 2 and run 3 themselves (their
//                                          I/O counter records)
//   run1_rss_MiB ... run3_rss_MiB, boot1_rss_MiB, boot2_rss_MiB
//                                          peak resident memory of each process (maximum over
//                                          the rounds); the booter's figure is its own
//   boot1_tree_rss_MiB, boot2_tree_rss_MiB the same as wait4 reports it for the boot child:
//                                          the highest of the booter and the run it waited for
// After the counters of each size a table on standard error gives every process's time beside
// its peak memory, with the load average of the machine while it ran. Standard output carries
// only the benchmark library's report, so that --benchmark_format=json stays one JSON document.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "common/median.h"
#include "platform/io_counters.h"
#include "three_run_cycle/cycle_machine.h"

namespace {

using namespace bench::cycle;
namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

// The programs of this build, or of the folder THREE_RUN_CYCLE_PROGRAM_DIR names (another
// build's bin/, to compare two builds on the same sizes).
const fs::path kProgramDir = [] {
  const char* other = std::getenv("THREE_RUN_CYCLE_PROGRAM_DIR");
  return fs::path(other != nullptr && *other != '\0' ? other : PROGRAM_DIR);
}();
const fs::path kWorkDir = BENCH_WORK_DIR;

// What one process of the cycle did.
struct ProcessFigures {
  double seconds = 0;  // run 1 and the boots: of the child; runs 2 and 3: their own
  std::uint64_t written = 0;
  std::uint64_t maxRssKiB = 0;
};

struct CycleFigures {
  double seconds = 0;
  std::uint64_t bootTreeRssKiB[2] = {};
  ProcessFigures runs[3];   // compat_probe: run 1, 2, 3
  ProcessFigures boots[2];  // machine_booter: boot 1, 2
};

class Profile {
 public:
  // `size` as machine_maker takes it ("64G"); `bytes` the same in bytes.
  Profile(std::string name, std::string size, std::uint64_t bytes)
      : name_(std::move(name)), size_(std::move(size)), bytes_(bytes) {
    fs::create_directories(kWorkDir);
    skipped_ = RoomForImage(kWorkDir, bytes_);
    if (skipped_.empty()) skipped_ = MakeMachine(kProgramDir, name_, size_, Template());
  }
  // Why this size cannot be run here (no room for it, or machine_maker refused it), or empty.
  const std::string& skipped() const { return skipped_; }
  ~Profile() {
    std::error_code ignored;
    fs::remove_all(Template(), ignored);
    fs::remove_all(Copy(), ignored);
  }

  // One cycle from a fresh copy; nothing when a run did not go as in scripts/demo (`why` says
  // how). The program's single-instance mutex is host-wide, so a pre-check that another
  // program (a test) runs at the same time makes a run end at once: the caller tries again.
  std::optional<CycleFigures> Cycle(std::string& why) {
    CopyMachine(Template(), Copy());
    ::sync();  // the copy's dirty pages are not left for the cycle to wait on
    // The program keeps its log, state file and report beside itself: start from none.
    for (const char* file : {"compat_probe.log", "compat_probe.state", "compat_probe.state.bak",
                             "compat_probe_report.txt"}) {
      std::error_code ignored;
      fs::remove(kProgramDir / file, ignored);
    }
    const fs::path counters = kWorkDir / (name_ + "-" + size_ + "-io.jsonl");
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"COMPAT_PROBE_MACHINE", Copy().string()}, {platform::sim::kIoCountersEnvironmentVariable, counters.string()}};
    CycleFigures figures;

    const ChildRun run1 = RunChild({(kProgramDir / "compat_probe").string()}, environment);
    figures.seconds += run1.seconds;
    const std::vector<IoRecord> run1Records = TakeIoRecords(counters);
    const auto failed = [&](const std::string& reason, const std::string& output) {
      why = name_ + ": " + reason + ":\n" + output;
      return std::nullopt;
    };
    if (run1Records.size() != 1 || !RebootRequested(Copy()))
      return failed("run 1 did not end asking for a reboot", run1.output);
    figures.runs[0] = {run1.seconds, run1Records[0].bytesWritten, run1Records[0].maxRssKiB};

    for (int boot = 0; boot < 2; ++boot) {
      if (!RebootRequested(Copy())) return failed("no reboot requested before boot " + std::to_string(boot + 1), "");
      const ChildRun booted = RunChild({(kProgramDir / "machine_booter").string(), Copy().string()}, environment);
      figures.seconds += booted.seconds;
      figures.bootTreeRssKiB[boot] = booted.maxRssKiB;
      if (booted.exitCode != 0) return failed("machine_booter failed", booted.output);
      if (boot == 0 && booted.output.find("pre-boot: outcome passed") == std::string::npos)
        return failed("the first boot did not run the pre-boot tests with outcome passed", booted.output);
      // The run the booter started ends first, then the booter.
      const std::vector<IoRecord> records = TakeIoRecords(counters);
      if (records.size() != 2 || records[0].program != "compat_probe" || records[1].program != "machine_booter")
        return failed("boot " + std::to_string(boot + 1) + " did not start exactly one run", booted.output);
      figures.runs[boot + 1] = {records[0].seconds, records[0].bytesWritten, records[0].maxRssKiB};
      figures.boots[boot] = {booted.seconds, records[1].bytesWritten, records[1].maxRssKiB};
    }
    if (RebootRequested(Copy())) return failed("the machine still asks for a reboot after two boots", "");
    if (!fs::exists(kProgramDir / "compat_probe_report.txt")) return failed("no report was written", "");
    return figures;
  }

  // dd writing `bytes` into a fresh copy of the image; the seconds of the dd child.
  double Dd(std::uint64_t bytes, bool fsync) {
    CopyMachine(Template(), Copy());
    ::sync();
    const std::string image = FirstDiskImage(Copy()).string();
    std::vector<std::string> argv = {"/bin/dd",
                                     "if=/dev/zero",
                                     "of=" + image,
                                     "bs=1M",
                                     "iflag=count_bytes",
                                     "count=" + std::to_string(bytes),
                                     "oflag=seek_bytes",
                                     "seek=" + std::to_string(bytes_ / 2),  // the middle of the disk
                                     fsync ? "conv=notrunc,fsync" : "conv=notrunc"};
    const ChildRun dd = RunChild(argv);
    if (dd.exitCode != 0) Fail("dd failed: " + dd.output);
    return dd.seconds;
  }

 private:
  fs::path Template() const { return kWorkDir / (name_ + "-" + size_ + "-template"); }
  fs::path Copy() const { return kWorkDir / (name_ + "-" + size_ + "-run"); }

  std::string name_;
  std::string size_;
  std::uint64_t bytes_;
  std::string skipped_;
};

// One line per process: its time beside its peak memory (maximum over the rounds).
void PrintProcessTable(const std::string& title, const std::vector<double> (&runSeconds)[3],
                       const std::uint64_t (&runRss)[3], const std::vector<double> (&bootSeconds)[2],
                       const std::uint64_t (&bootRss)[2]) {
  double load[3] = {};
  ::getloadavg(load, 3);
  std::fprintf(stderr, "%s (load average %.1f %.1f %.1f)\n", title.c_str(), load[0], load[1], load[2]);
  std::fprintf(stderr, "  %-26s %10s %10s\n", "process", "median_s", "peak_MiB");
  const auto row = [](const std::string& name, const std::vector<double>& seconds, std::uint64_t rssKiB) {
    std::fprintf(stderr, "  %-26s %10.3f %10.1f\n", name.c_str(), bench::Median(seconds), double(rssKiB) / 1024.0);
  };
  row("run 1", runSeconds[0], runRss[0]);
  row("boot 1 (booter, with run 2)", bootSeconds[0], bootRss[0]);
  row("run 2", runSeconds[1], runRss[1]);
  row("boot 2 (booter, with run 3)", bootSeconds[1], bootRss[1]);
  row("run 3", runSeconds[2], runRss[2]);
  std::fflush(stderr);
}

void BM_ThreeRunCycle(benchmark::State& state, const char* profileName, const char* size, std::uint64_t bytes) {
  Profile profile(profileName, size, bytes);
  if (!profile.skipped().empty()) {
    std::fprintf(stderr, "three_run_cycle_bench: %s %s skipped: %s\n", profileName, size, profile.skipped().c_str());
    state.SkipWithError(profile.skipped().c_str());
    return;
  }
  std::vector<double> cycle, dd, ddFsync, ratio, ratioFsync, runSeconds[3], bootSeconds[2];
  std::vector<double> runWritten[3], bootWritten[2];
  std::uint64_t runRss[3] = {}, bootRss[2] = {}, bootTreeRss[2] = {};
  for (auto _ : state) {
    std::optional<CycleFigures> attempt;
    std::string why;
    for (int tries = 0; tries < 5 && !attempt; ++tries) {
      attempt = profile.Cycle(why);
      if (!attempt) std::fprintf(stderr, "three_run_cycle_bench: round repeated: %s\n", why.c_str());
    }
    if (!attempt) Fail(why);
    const CycleFigures& figures = *attempt;
    const std::uint64_t bound = figures.runs[0].written;
    const double ddSeconds = profile.Dd(bound, false);
    const double ddFsyncSeconds = profile.Dd(bound, true);
    state.SetIterationTime(figures.seconds);

    cycle.push_back(figures.seconds);
    dd.push_back(ddSeconds);
    ddFsync.push_back(ddFsyncSeconds);
    ratio.push_back(figures.seconds / ddSeconds);
    ratioFsync.push_back(figures.seconds / ddFsyncSeconds);
    for (int i = 0; i < 3; ++i) {
      runSeconds[i].push_back(figures.runs[i].seconds);
      runWritten[i].push_back(double(figures.runs[i].written));
      runRss[i] = std::max(runRss[i], figures.runs[i].maxRssKiB);
    }
    for (int i = 0; i < 2; ++i) {
      bootSeconds[i].push_back(figures.boots[i].seconds);
      bootWritten[i].push_back(double(figures.boots[i].written));
      bootRss[i] = std::max(bootRss[i], figures.boots[i].maxRssKiB);
      bootTreeRss[i] = std::max(bootTreeRss[i], figures.bootTreeRssKiB[i]);
    }
  }
  using bench::Median;
  state.counters["cycle_s"] = Median(cycle);
  state.counters["run1_s"] = Median(runSeconds[0]);
  state.counters["run2_s"] = Median(runSeconds[1]);
  state.counters["run3_s"] = Median(runSeconds[2]);
  state.counters["boot1_s"] = Median(bootSeconds[0]);
  state.counters["boot2_s"] = Median(bootSeconds[1]);
  state.counters["dd_s"] = Median(dd);
  state.counters["dd_fsync_s"] = Median(ddFsync);
  state.counters["cycle_to_dd"] = Median(ratio);
  state.counters["cycle_to_dd_fsync"] = Median(ratioFsync);
  for (int i = 0; i < 3; ++i) {
    const std::string run = "run" + std::to_string(i + 1);
    state.counters[run + "_MiB_written"] = Median(runWritten[i]) / kMiB;
    state.counters[run + "_rss_MiB"] = double(runRss[i]) / 1024.0;
  }
  for (int i = 0; i < 2; ++i) {
    const std::string boot = "boot" + std::to_string(i + 1);
    state.counters[boot + "_MiB_written"] = Median(bootWritten[i]) / kMiB;
    state.counters[boot + "_rss_MiB"] = double(bootRss[i]) / 1024.0;
    state.counters[boot + "_tree_rss_MiB"] = double(bootTreeRss[i]) / 1024.0;
  }
  PrintProcessTable(std::string(profileName) + " " + size, runSeconds, runRss, bootSeconds, bootRss);
}

// The sizes of the disk; 64 GiB, the machines of the first measurements, keeps their rounds.
#define THREE_RUN_CYCLE(profile, label, size, bytes, rounds)                                       \
  BENCHMARK_CAPTURE(BM_ThreeRunCycle, label##_##size, profile, #size, bytes) \
      ->UseManualTime()                                                                           \
      ->Unit(benchmark::kMillisecond)                                                             \
      ->Iterations(rounds)
#define THREE_RUN_CYCLE_SIZES(profile, label)            \
  THREE_RUN_CYCLE(profile, label, 8G, 8ull << 30, 7);     \
  THREE_RUN_CYCLE(profile, label, 64G, 64ull << 30, 15);  \
  THREE_RUN_CYCLE(profile, label, 512G, 512ull << 30, 7); \
  THREE_RUN_CYCLE(profile, label, 1T, 1ull << 40, 7);     \
  THREE_RUN_CYCLE(profile, label, 2T, 2ull << 40, 7)

THREE_RUN_CYCLE_SIZES("uefi-gpt", uefi_gpt);
THREE_RUN_CYCLE_SIZES("bios-mbr", bios_mbr);

}  // namespace
