/*
 * Closes the search handle an EnumeratorGuard holds at most once: the handle is swapped for
 * INVALID_HANDLE_VALUE before FindClose, so later calls, the destructor's included, return 0.
 */
#include "system/file/node_helpers.h"

namespace fde::system::detail {

ulo::ResultCode EnumeratorGuard::Close() noexcept {
  if (handle_ == platform::INVALID_HANDLE_VALUE) return 0;
  const platform::HANDLE closing = std::exchange(handle_, platform::INVALID_HANDLE_VALUE);
  if (!platform::FindClose(closing)) {
    const ulo::trace::Function fn("fde::system::detail::EnumeratorGuard::Close", tracer_);
    return fn.Fail(ulo::trace::Win32(platform::GetLastError())) << "Failed to close enumeration handle";
  }
  return 0;
}

}  // namespace fde::system::detail
