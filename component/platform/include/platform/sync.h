#pragma once
// Synchronisation objects: critical sections, events, semaphores and mutexes, and the
// waits on any waitable handle (these and thread handles).

#include <cstdint>
#include <mutex>

#include "platform/file.h"  // SECURITY_ATTRIBUTES
#include "platform/handle.h"

namespace platform {

// A critical section is re-entrant for its owning thread, as on Windows. The object is
// ready when constructed; the Initialize and Delete calls are kept so code reads like
// the Windows calls it stands for.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* section) noexcept;
bool InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, std::uint32_t spin_count) noexcept;
void DeleteCriticalSection(CRITICAL_SECTION* section) noexcept;
void EnterCriticalSection(CRITICAL_SECTION* section);
bool TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

inline constexpr std::uint32_t WAIT_OBJECT_0 = 0x00000000;
inline constexpr std::uint32_t WAIT_ABANDONED = 0x00000080;
inline constexpr std::uint32_t WAIT_ABANDONED_0 = 0x00000080;
inline constexpr std::uint32_t WAIT_TIMEOUT = 0x00000102;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr std::uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// Events, semaphores and mutexes may carry a name. Names are case-sensitive. A second
// create of an existing name returns a new handle to the same object and sets
// ERROR_ALREADY_EXISTS; a name held by an object of another kind fails with
// ERROR_INVALID_HANDLE. Event and semaphore names are known inside this process only.
//
// A mutex name is host-wide: the first holder takes a lock file in the host's run-time
// lock folder (/run/lock, else /tmp), so a create of the same name in another process
// also reports ERROR_ALREADY_EXISTS until every process holding it has closed it or
// ended. "Global\" and "Local\" prefixes are accepted ("Local\" names are per user).
// Ownership (WaitFor..., ReleaseMutex) is per process.
HANDLE CreateEventW(const SECURITY_ATTRIBUTES* attributes, bool manual_reset, bool initial_state,
                    const char16_t* name);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

HANDLE CreateSemaphoreW(const SECURITY_ATTRIBUTES* attributes, std::int32_t initial_count,
                        std::int32_t maximum_count, const char16_t* name);
// Adding beyond the maximum fails with ERROR_TOO_MANY_POSTS and changes nothing.
bool ReleaseSemaphore(HANDLE semaphore, std::int32_t release_count, std::int32_t* previous_count);

HANDLE CreateMutexW(const SECURITY_ATTRIBUTES* attributes, bool initial_owner, const char16_t* name);
// A thread that does not own the mutex fails with ERROR_NOT_OWNER.
bool ReleaseMutex(HANDLE mutex);

// A mutex whose owner thread ended without releasing it is taken with WAIT_ABANDONED.
std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t milliseconds);
std::uint32_t WaitForSingleObjectEx(HANDLE handle, std::uint32_t milliseconds, bool alertable);
std::uint32_t WaitForMultipleObjects(std::uint32_t count, const HANDLE* handles, bool wait_all,
                                     std::uint32_t milliseconds);

}  // namespace platform
