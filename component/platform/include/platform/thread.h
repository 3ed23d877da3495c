#pragma once
// Threads over std::thread. A thread handle is waitable and is signalled when the thread
// has returned from its start routine.

#include <cstdint>

#include "platform/file.h"  // SECURITY_ATTRIBUTES
#include "platform/handle.h"

namespace platform {

using LPTHREAD_START_ROUTINE = std::uint32_t (*)(void* parameter);

inline constexpr std::uint32_t CREATE_SUSPENDED = 0x4;
inline constexpr std::uint32_t STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000;
inline constexpr std::uint32_t STILL_ACTIVE = 259;

// `thread_id` receives the new thread's kernel thread id. The stack size is ignored.
HANDLE CreateThread(const SECURITY_ATTRIBUTES* attributes, std::size_t stack_size,
                    LPTHREAD_START_ROUTINE start, void* parameter, std::uint32_t creation_flags,
                    std::uint32_t* thread_id);
// Starts a thread created with CREATE_SUSPENDED; returns the previous suspend count
// (1 or 0), or 0xFFFFFFFF for a bad handle.
std::uint32_t ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its start routine returned.
bool GetExitCodeThread(HANDLE thread, std::uint32_t* exit_code);

// The kernel thread id (what a trace line shows).
std::uint32_t GetCurrentThreadId() noexcept;

}  // namespace platform
