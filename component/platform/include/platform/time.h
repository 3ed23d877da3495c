#pragma once
// Clock basics: the system time as a FILETIME, a monotonic millisecond tick, sleeping.

#include <cstdint>

namespace platform {

// 100-nanosecond intervals since 1601-01-01 UTC, split in two 32-bit halves.
struct FILETIME {
  std::uint32_t dwLowDateTime = 0;
  std::uint32_t dwHighDateTime = 0;
};

void GetSystemTimeAsFileTime(FILETIME* system_time) noexcept;
// Milliseconds since an arbitrary start (the host's boot); never goes back.
std::uint64_t GetTickCount64() noexcept;
std::uint32_t GetTickCount() noexcept;
// INFINITE sleeps for ever; 0 yields the rest of the time slice.
void Sleep(std::uint32_t milliseconds);

}  // namespace platform
