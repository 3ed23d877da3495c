/*
 * Holds a handle to the machine-wide named mutex that marks a running pre-check; Lock creates or
 * opens it and reports whether it already existed.
 */
#include "compat_probe/source/single_instance_lock.h"

#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/sync.h"

SingleInstanceLock::~SingleInstanceLock() {
  if (mutex_ != nullptr) platform::CloseHandle(mutex_);
}

ulo::ResultCode SingleInstanceLock::Lock(bool& alreadyRunning) {
  const ulo::trace::Function fn("SingleInstanceLock::Lock");
  // Cleared first so the ERROR_ALREADY_EXISTS check below can only reflect this call.
  platform::SetLastError(0);
  platform::HANDLE mutex = platform::CreateMutexW(nullptr, false, kSingleInstanceMutexName);
  if (mutex == nullptr) return fn.Fail(ulo::trace::Win32(platform::GetLastError())) << "CreateMutexW failed: ";
  alreadyRunning = platform::GetLastError() == platform::ERROR_ALREADY_EXISTS;
  // A repeated Lock replaces and closes the handle held before.
  if (mutex_ != nullptr) platform::CloseHandle(mutex_);
  mutex_ = mutex;
  return 0;
}
