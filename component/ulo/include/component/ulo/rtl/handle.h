#pragma once
// Owner of one kernel handle; null means none. Movable, not copyable; the destructor
// closes a held handle and drops the result.

#include "component/ulo/result/result_code.h"
#include "platform/handle.h"

namespace ulo {

class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(platform::HANDLE handle) noexcept : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  ~Handle() { Close(); }

  // Clears the handle first, then CloseHandle: the mapped error on failure, else 0.
  // Closing an empty handle returns 0 without a system call.
  ResultCode Close() noexcept;
  // An infinite, non-alertable wait: 0 when signalled, 0x80010106 for an abandoned
  // mutex, else the mapped last error.
  ResultCode Wait() noexcept;
  // A new unnamed semaphore (count 0, maximum 0x7FFFFFFF) replaces the handle held
  // before, which is closed in any case; the mapped last error when it cannot be created
  // (the object is then empty).
  ResultCode CreateSemaphore() noexcept;

  // Hands the handle to the caller, who closes it.
  [[nodiscard]] platform::HANDLE Release() noexcept;

  platform::HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

 private:
  platform::HANDLE handle_ = nullptr;
};

}  // namespace ulo
