#pragma once
// Only one pre-check may run on a machine at a time, across logons too: a named mutex in
// the Global namespace. The second instance neither waits nor signals; it just ends.

#include "component/ulo/result/result_code.h"
#include "platform/handle.h"

inline constexpr char16_t kSingleInstanceMutexName[] = u"Global\\{296A8F34-5242-43B9-A1C6-57F54184E2BD}";

class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  // Closes the mutex handle, also when another instance was found.
  ~SingleInstanceLock();

  // Creates (or opens) the mutex; `alreadyRunning` tells whether it existed before.
  ulo::ResultCode Lock(bool& alreadyRunning);

 private:
  platform::HANDLE mutex_ = nullptr;
};
