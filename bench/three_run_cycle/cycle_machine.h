#pragma once
// What the three-run cycle benchmark does outside its timing: child processes run and timed
// one by one (wall time, and the peak resident memory the kernel reports for the child and
// what it waited for), machine folders made and copied sparsely, and the I/O counter records
// the simulated machine appends for every process (platform/io_counters.h).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench::cycle {

[[noreturn]] void Fail(const std::string& what);

struct ChildRun {
  int exitCode = -1;
  double seconds = 0;
  std::uint64_t maxRssKiB = 0;  // the child or any process it waited for, whichever peaked highest
  std::string output;           // stdout and stderr
};

// Runs `argv` with `environment` added, stdin from /dev/null; the clock runs from the fork to
// the child's end.
ChildRun RunChild(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& environment = {});

// One process's record from the machine's I/O counters.
struct IoRecord {
  std::string program;
  std::uint64_t maxRssKiB = 0;
  double seconds = 0;           // the process's own wall time (the booter's with its run)
  std::uint64_t bytesRead = 0;  // all disks
  std::uint64_t bytesWritten = 0;
  std::uint64_t flushes = 0;
};
// The records of a counters file, in the order the processes ended; the file is removed.
std::vector<IoRecord> TakeIoRecords(const std::filesystem::path& file);

// A machine folder as scripts/demo makes one: machine_maker, then the answer "yes" to
// "Run additional tests?". The reason when machine_maker refuses the machine.
std::string MakeMachine(const std::filesystem::path& programDir, const std::string& profile,
                        const std::string& size, const std::filesystem::path& folder);
// Whether the file system holding `folder` can take a sparse image of `size` bytes (and
// roughly what a machine of that size writes into two copies of it); the reason when not.
std::string RoomForImage(const std::filesystem::path& folder, std::uint64_t size);
// A copy of the folder whose disk images stay sparse.
void CopyMachine(const std::filesystem::path& from, const std::filesystem::path& to);
bool RebootRequested(const std::filesystem::path& machine);
// The image of the machine's first disk.
std::filesystem::path FirstDiskImage(const std::filesystem::path& machine);

}  // namespace bench::cycle
