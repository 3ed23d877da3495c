#pragma once
// Kernel-object handles. Files, find searches, events, semaphores, mutexes and threads
// live in one process-wide table; a handle is an opaque pointer-sized key into it, as on
// Windows, and is valid until CloseHandle.

#include <cstdint>

namespace platform {

using HANDLE = void*;

// The value CreateFileW and FindFirstFileW return on failure. Note that it is not null:
// callers that compare with null (mutexes, events, threads) get null on failure instead.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// Drops the handle; the object lives on while other handles or users hold it.
// Fails with ERROR_INVALID_HANDLE for null, INVALID_HANDLE_VALUE or a stale handle.
bool CloseHandle(HANDLE handle) noexcept;

}  // namespace platform
