#pragma once
// The "ntdll.dll" that LoadLibraryW("ntdll.dll") gives: a module built into the seam.
// It exports "RtlNtStatusToDosError" only (any other name fails with ERROR_PROC_NOT_FOUND).

#include <cstdint>

namespace platform {

// The Win32 error a kernel status stands for, as GetLastError would report it after a
// failed call; statuses without a Win32 counterpart give ERROR_MR_MID_NOT_FOUND (317).
using RtlNtStatusToDosErrorFunction = std::uint32_t (*)(std::int32_t status);
inline constexpr std::uint32_t ERROR_MR_MID_NOT_FOUND = 317;

std::uint32_t RtlNtStatusToDosError(std::int32_t status) noexcept;

namespace sim {
// While it lives, "ntdll.dll" cannot be loaded (ERROR_MOD_NOT_FOUND), for tests of callers
// that must cope without it.
class ScopedNtdllUnavailable {
 public:
  ScopedNtdllUnavailable();
  ~ScopedNtdllUnavailable();
  ScopedNtdllUnavailable(const ScopedNtdllUnavailable&) = delete;
  ScopedNtdllUnavailable& operator=(const ScopedNtdllUnavailable&) = delete;
};
}  // namespace sim

}  // namespace platform
