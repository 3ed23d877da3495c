/*
 * Accumulates per-disk byte and flush counts for the simulated storage and, at process exit,
 * appends them as one JSON line to the file named by the environment variable
 * `kIoCountersEnvironmentVariable`. Each count function takes the shared mutex and calls `Of`,
 * which creates the disk's entry on first use and, once per process, registers `WriteRecord` with
 * `atexit`. The record also holds the program name, the pid, the peak resident size and the
 * seconds since start. Nothing is written when the variable is unset or empty.
 */
#include "platform/io_counters.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace platform::sim {
namespace {

// Running totals for one disk number: `read` and `written` are bytes, `flushes` is a count.
struct DiskCounters {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  std::uint64_t flushes = 0;
};

struct Counters {
  std::mutex mutex;
  std::map<std::uint32_t, DiskCounters> disks;
  // Guards `atexit` so that `WriteRecord` is registered at most once.
  bool registered = false;
};

// Taken while the process starts up (static initialisation): the record's "seconds".
const std::chrono::steady_clock::time_point kStarted = std::chrono::steady_clock::now();

Counters& State() {
  static auto* counters = new Counters;  // read by the exit handler, after static destructors may have run
  return *counters;
}

void WriteRecord() {
  const char* target = std::getenv(kIoCountersEnvironmentVariable);
  if (target == nullptr || *target == '\0') return;
  Counters& state = State();
  std::lock_guard lock(state.mutex);
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::string line = std::string("{\"program\":\"") + program_invocation_short_name + "\",\"pid\":" +
                     std::to_string(::getpid()) + ",\"maxRssKiB\":" + std::to_string(usage.ru_maxrss) + ",\"seconds\":" +
                     std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - kStarted).count()) +
                     ",\"disks\":[";
  bool first = true;
  // `disks` is a `std::map`, so entries come out in ascending disk number: disks 2 and 0 are
  // written as 0, then 2.
  for (const auto& [disk, counters] : state.disks) {
    if (!first) line += ",";
    first = false;
    line += "{\"disk\":" + std::to_string(disk) + ",\"bytesRead\":" + std::to_string(counters.read) +
            ",\"bytesWritten\":" + std::to_string(counters.written) +
            ",\"flushes\":" + std::to_string(counters.flushes) + "}";
  }
  line += "]}\n";
  // One append of the whole line: the booter and the program it starts share the file.
  if (std::FILE* file = std::fopen(target, "a")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

// The caller must hold `state.mutex`, since neither the flag nor the map insert is guarded here.
// `operator[]` starts a new disk at all zeros.
DiskCounters& Of(std::uint32_t disk) {
  Counters& state = State();
  if (!state.registered) {
    state.registered = true;
    std::atexit(&WriteRecord);
  }
  return state.disks[disk];
}

}  // namespace

void CountDiskRead(std::uint32_t disk, std::uint64_t bytes) {
  std::lock_guard lock(State().mutex);
  Of(disk).read += bytes;
}

void CountDiskWrite(std::uint32_t disk, std::uint64_t bytes) {
  std::lock_guard lock(State().mutex);
  Of(disk).written += bytes;
}

void CountDiskFlush(std::uint32_t disk) {
  std::lock_guard lock(State().mutex);
  ++Of(disk).flushes;
}

}  // namespace platform::sim
