/*
 * Owns one platform handle: moves take it over and leave the source null, Release hands it out
 * without closing, and Close frees it with CloseHandle. Platform failures become result codes
 * through ResultFromWin32Error.
 */
#include "component/ulo/rtl/handle.h"

#include <utility>

#include "component/ulo/result/win32_mapping.h"
#include "platform/error.h"
#include "platform/sync.h"

namespace ulo {

Handle::Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // Close comes first, so the handle held before the move is freed and not lost.
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ResultCode Handle::Close() noexcept {
  if (handle_ == nullptr) return 0;
  // The handle is cleared before CloseHandle, so even a failed close leaves the object empty and a
  // second Close returns 0.
  const platform::HANDLE closing = std::exchange(handle_, nullptr);
  if (!platform::CloseHandle(closing)) return ResultFromWin32Error(platform::GetLastError());
  return 0;
}

ResultCode Handle::Wait() noexcept {
  switch (platform::WaitForSingleObjectEx(handle_, platform::INFINITE, false)) {
    case platform::WAIT_OBJECT_0:
      return 0;
    case platform::WAIT_ABANDONED:
      return result::kWaitAbandoned;
    default:
      return ResultFromWin32Error(platform::GetLastError());
  }
}

ResultCode Handle::CreateSemaphore() noexcept {
  const platform::HANDLE created = platform::CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  // The error is read before Close, whose own CloseHandle could change the last error.
  const platform::Win32Error error = platform::GetLastError();
  Close();
  handle_ = created;
  if (created == nullptr) return ResultFromWin32Error(error);
  return 0;
}

platform::HANDLE Handle::Release() noexcept { return std::exchange(handle_, nullptr); }

}  // namespace ulo
