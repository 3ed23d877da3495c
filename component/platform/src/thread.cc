/*
 * Backs Windows thread handles with detached host threads. Each ThreadObject is shared by its
 * creator, the new thread and any waiters, and all of its fields are guarded by WaitLock. Every
 * change is followed by NotifyWaiters, so wait loops and the creator see it. A handle becomes
 * signalled once the start routine has returned.
 */
#include "platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/kernel_object.h"
#include "src/wait_lock.h"

namespace platform {
namespace {

class ThreadObject final : public KernelObject {
 public:
  bool IsWaitable() const noexcept override { return true; }
  bool IsSignalledFor(std::uint32_t) const noexcept override { return finished; }
  // All under WaitLock().
  std::uint32_t thread_id = 0;
  bool started = false;
  bool resumed = false;
  bool finished = false;
  std::uint32_t exit_code = STILL_ACTIVE;
};

}  // namespace

std::uint32_t GetCurrentThreadId() noexcept {
  // The value comes from gettid and is cached per thread on the first call.
  thread_local const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

HANDLE CreateThread(const SECURITY_ATTRIBUTES*, std::size_t /*stack_size*/,
                    LPTHREAD_START_ROUTINE start, void* parameter, std::uint32_t creation_flags,
                    std::uint32_t* thread_id) {
  // Unknown flag bits are rejected with ERROR_INVALID_PARAMETER. The stack size argument is
  // ignored.
  if (start == nullptr || (creation_flags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  // A suspended thread is held inside its lambda until ResumeThread sets `resumed`.
  object->resumed = (creation_flags & CREATE_SUSPENDED) == 0;
  HANDLE handle = InsertObject(object);
  if (handle == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    // The lambda holds its own shared_ptr, so the object outlives a handle that is closed while
    // the thread still runs.
    std::thread([object, start, parameter] {
      {
        std::unique_lock guard(detail::WaitLock());
        object->thread_id = GetCurrentThreadId();
        object->started = true;
        detail::NotifyWaiters();
        detail::WaitCondition().wait(guard, [&] { return object->resumed; });
      }
      // The start routine runs without WaitLock held, so it can wait on other objects.
      const std::uint32_t code = start(parameter);
      std::lock_guard guard(detail::WaitLock());
      object->exit_code = code;
      object->finished = true;
      detail::NotifyWaiters();
    }).detach();
  } catch (const std::system_error&) {
    // If the host thread cannot be started, the handle already inserted is closed before failing.
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::unique_lock guard(detail::WaitLock());
  // This waits until the new thread has stored its id, so `*thread_id` is filled in. A suspended
  // thread also gets this far, because `started` is set before it waits for `resumed`.
  detail::WaitCondition().wait(guard, [&] { return object->started; });
  if (thread_id != nullptr) *thread_id = object->thread_id;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

std::uint32_t ResumeThread(HANDLE thread) {
  auto object = LookupObjectAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  std::lock_guard guard(detail::WaitLock());
  // The reported previous suspend count is only ever 0 or 1, so resuming a thread that is already
  // running returns 0.
  const std::uint32_t previous = object->resumed ? 0 : 1;
  object->resumed = true;
  detail::NotifyWaiters();
  return previous;
}

bool GetExitCodeThread(HANDLE thread, std::uint32_t* exit_code) {
  auto object = LookupObjectAs<ThreadObject>(thread);
  if (!object || exit_code == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return false;
  }
  // Until the routine returns, the exit code read here is STILL_ACTIVE.
  std::lock_guard guard(detail::WaitLock());
  *exit_code = object->exit_code;
  return true;
}

}  // namespace platform
