/*
 * Each thread has its own last-error slot, which starts at ERROR_SUCCESS; SetLastError overwrites
 * it and GetLastError reads it.
 */
#include "platform/error.h"

namespace platform {
namespace {
thread_local Win32Error t_last_error = ERROR_SUCCESS;
}  // namespace

Win32Error GetLastError() noexcept { return t_last_error; }
void SetLastError(Win32Error error) noexcept { t_last_error = error; }

}  // namespace platform
