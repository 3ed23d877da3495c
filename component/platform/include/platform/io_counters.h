#pragma once
// Disk I/O counters of the simulated machine, for measuring a run from outside: bytes read
// and written per disk and the number of flush requests, counted from zero in each process.
// When the environment variable COMPAT_PROBE_IO_COUNTERS names a file, each process that
// counted anything appends one JSON line to it when it exits:
//   {"program":"compat_probe","pid":1234,"maxRssKiB":20480,"seconds":0.250000,
//    "disks":[{"disk":0,"bytesRead":1048576,"bytesWritten":524288,"flushes":12}]}
// ("maxRssKiB" is the process's own peak resident memory, "seconds" its wall time from start-up
// to exit, a run the process waited for included). Without the variable nothing is
// written; the counters never change what the machine does.

#include <cstdint>

namespace platform::sim {

inline constexpr const char* kIoCountersEnvironmentVariable = "COMPAT_PROBE_IO_COUNTERS";

// `disk` is the disk's index in the description's "disks" list.
void CountDiskRead(std::uint32_t disk, std::uint64_t bytes);
void CountDiskWrite(std::uint32_t disk, std::uint64_t bytes);
void CountDiskFlush(std::uint32_t disk);

}  // namespace platform::sim
