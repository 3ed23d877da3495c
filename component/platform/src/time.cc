/*
 * Provides Windows-style time calls on POSIX clocks. Wall-clock time becomes 100-nanosecond ticks
 * counted from 1601, tick counts come in milliseconds from the boot clock, and Sleep handles
 * INFINITE and zero as special cases.
 */
#include "platform/time.h"

#include <time.h>

#include <chrono>
#include <thread>

#include "platform/handle.h"

namespace platform {

void GetSystemTimeAsFileTime(FILETIME* system_time) noexcept {
  constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ull;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // At the Unix epoch (tv_sec 0, tv_nsec 0) this gives 116444736000000000 ticks; nanoseconds below
  // 100 are dropped.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) *
                                  10'000'000ull +
                              static_cast<std::uint64_t>(now.tv_nsec) / 100;
  system_time->dwLowDateTime = static_cast<std::uint32_t>(ticks);
  system_time->dwHighDateTime = static_cast<std::uint32_t>(ticks >> 32);
}

std::uint64_t GetTickCount64() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

std::uint32_t GetTickCount() noexcept { return static_cast<std::uint32_t>(GetTickCount64()); }

void Sleep(std::uint32_t milliseconds) {
  if (milliseconds == INFINITE) {
    // Never returns: INFINITE sleeps in day-long slices forever.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
