/*
 * Tests the platform layer's Win32-style synchronization objects (events, semaphores, threads,
 * named and unnamed mutexes, critical sections) as implemented on Linux. Each test creates its
 * handles, drives them through state changes and checks both the return values and the last-error
 * codes. Most waits use a zero timeout, so they poll the object's state without blocking. The
 * named-mutex test builds its name from the process id and removes the matching lock files at the
 * end.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "lock_files.h"
#include "platform/thread.h"

namespace platform {
namespace {

TEST(Events, AutoResetWakesOneWaitManualResetStaysSignalled) {
  // Auto-reset (second argument false) and created signalled (third argument true), so the first
  // zero-timeout wait succeeds and consumes the signal.
  HANDLE automatic = CreateEventW(nullptr, false, true, nullptr);
  // Manual-reset and created unsignalled; it stays signalled across waits until ResetEvent.
  HANDLE manual = CreateEventW(nullptr, true, false, nullptr);
  ASSERT_NE(automatic, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // reset by the wait
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  const HANDLE both[] = {automatic, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  // A wait-any returns WAIT_OBJECT_0 plus the index of the signalled handle; manual is at index 1
  // in both.
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_TIMEOUT);
  SetEvent(automatic);
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // taken by the wait-all
  CloseHandle(automatic);
  CloseHandle(manual);
  // The wait goes to a closed handle value, so it fails with WAIT_FAILED and sets
  // ERROR_INVALID_HANDLE as the last error.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Semaphores, CountAndMaximum) {
  // Starts with a count of 0 and a maximum of 2.
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 2, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  std::int32_t previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
  // An initial count (3) above the maximum (2) is refused at creation.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Thread entry point. It receives a pointer to the test's event handle, signals that event, and
// returns 42 as the thread's exit code.
std::uint32_t SignalAndReturn(void* parameter) {
  SetEvent(*static_cast<HANDLE*>(parameter));
  return 42;
}

TEST(Threads, HandleIsWaitableAndKeepsTheExitCode) {
  HANDLE event = CreateEventW(nullptr, true, false, nullptr);
  std::uint32_t id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SignalAndReturn, &event, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  std::uint32_t code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // suspended: has not run
  // ResumeThread returns the previous suspend count, which is 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(event);
  // Thread ids are the kernel's thread ids.
  EXPECT_EQ(GetCurrentThreadId(), static_cast<std::uint32_t>(::syscall(SYS_gettid)));
}

// Returns the wait's result as the exit code, so the test can see how the thread got the mutex;
// the thread ends still owning it.
std::uint32_t TakeMutexAndEnd(void* parameter) {
  return WaitForSingleObject(*static_cast<HANDLE*>(parameter), INFINITE);
}

TEST(Mutexes, OwnershipRecursionAndAbandonment) {
  HANDLE mutex = CreateMutexW(nullptr, true, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // re-entrant for the owner
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A thread takes the mutex and ends without releasing it.
  HANDLE thread = CreateThread(nullptr, 0, TakeMutexAndEnd, &mutex, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  std::uint32_t code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  // The mutex's owner ended without releasing it, so this wait gets ownership together with
  // WAIT_ABANDONED.
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  // An abandoned wait still grants ownership, which must be released like any other.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // abandonment is reported once
  ReleaseMutex(mutex);
  CloseHandle(thread);
  CloseHandle(mutex);
}

TEST(Mutexes, InProcessNamesShareOneObject) {
  const std::string pid = std::to_string(::getpid());
  // The process id keeps the name unique per test process; each ASCII digit is widened to one
  // UTF-16 unit.
  const std::u16string name = u"Local\\seam-test-" + std::u16string(pid.begin(), pid.end());
  HANDLE first = CreateMutexW(nullptr, false, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexW(nullptr, false, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(second));  // the same mutex
  // Asking for an event under a mutex's name fails with ERROR_INVALID_HANDLE.
  EXPECT_EQ(CreateEventW(nullptr, true, false, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(first);
  CloseHandle(second);
  HANDLE again = CreateMutexW(nullptr, false, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // gone with its last handle
  CloseHandle(again);
  // Removes the lock files whose names contain this process's name, so that no leftovers carry
  // over to later runs.
  testing::RemoveLockFilesContaining("seam-test-" + pid);
}

TEST(CriticalSections, AreReentrant) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // The owner may enter again; each enter needs its own leave, hence the two leaves before
  // deletion.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

}  // namespace
}  // namespace platform
