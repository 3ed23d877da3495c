/*
 * Wraps one Win32 file handle and reports every outcome as a ResultCode, with 0 meaning success.
 * Create turns the portable flag bits into access and share masks and the mode into a disposition,
 * then hands off to CreateRaw. Each I/O method makes a single platform call and turns a FALSE
 * return into the mapped last error. A handle equal to INVALID_HANDLE_VALUE marks the object
 * closed: moves leave the source in that state, and both close paths set it before calling
 * CloseHandle.
 */
#include "component/ulo/io/file.h"

#include <utility>

#include "component/ulo/result/win32_mapping.h"
#include "platform/error.h"

namespace ulo {
namespace {

// Must run straight after the failing call, before anything else can overwrite the thread's last
// error.
ResultCode LastErrorCode() noexcept { return ResultFromWin32Error(platform::GetLastError()); }

std::uint32_t DispositionOf(std::uint32_t mode) noexcept {
  switch (mode) {
    case File::kCreateAlways: return platform::CREATE_ALWAYS;
    case File::kCreateNew: return platform::CREATE_NEW;
    case File::kOpenAlways: return platform::OPEN_ALWAYS;
    case File::kOpenExisting: return platform::OPEN_EXISTING;
    case File::kTruncateExisting: return platform::TRUNCATE_EXISTING;
    // Dispositions outside 1 to 5 pass through unchanged, so callers can still use raw platform
    // values.
    default: return mode;
  }
}

}  // namespace

// The moved-from object is left closed, so its destructor closes nothing.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, platform::INVALID_HANDLE_VALUE)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The held handle is closed before the new one is taken; the close result is not reported.
    CloseNoThrow();
    handle_ = std::exchange(other.handle_, platform::INVALID_HANDLE_VALUE);
  }
  return *this;
}

ResultCode File::Create(const char16_t* path, std::uint32_t flags, std::uint32_t mode) noexcept {
  std::uint32_t access = 0;
  if (flags & kRead) access |= platform::GENERIC_READ;
  if (flags & kWrite) access |= platform::GENERIC_WRITE;
  if (flags & kExecute) access |= platform::GENERIC_EXECUTE;
  std::uint32_t share = 0;
  if (flags & kShareRead) share |= platform::FILE_SHARE_READ;
  if (flags & kShareWrite) share |= platform::FILE_SHARE_WRITE;
  if (flags & kShareDelete) share |= platform::FILE_SHARE_DELETE;
  // Lives until CreateRaw returns, so the pointer from get() stays valid for the call.
  const SecurityAttributes security;
  return CreateRaw(path, access, share, security.get(), DispositionOf(mode), 0);
}

ResultCode File::CreateRaw(const char16_t* path, std::uint32_t access, std::uint32_t share,
                           const platform::SECURITY_ATTRIBUTES* security, std::uint32_t disposition,
                           std::uint32_t flags_and_attributes) noexcept {
  const platform::HANDLE opened =
      platform::CreateFileW(path, access, share, security, disposition, flags_and_attributes, nullptr);
  // Captured before Close, whose CloseHandle could replace the last error with its own.
  const platform::Win32Error error = platform::GetLastError();
  // The previous handle is closed whatever the outcome, so a failed open leaves the object closed,
  // holding INVALID_HANDLE_VALUE.
  Close();
  handle_ = opened;
  if (opened == platform::INVALID_HANDLE_VALUE) return ResultFromWin32Error(error);
  return 0;
}

ResultCode File::Read(void* buffer, std::uint32_t n, std::uint32_t* count) noexcept {
  std::uint32_t done = 0;
  if (!platform::ReadFile(handle_, buffer, n, &done, nullptr)) return LastErrorCode();
  *count = done;
  return 0;
}

ResultCode File::Write(const void* buffer, std::uint32_t n, std::uint32_t* count) noexcept {
  std::uint32_t done = 0;
  if (!platform::WriteFile(handle_, buffer, n, &done, nullptr)) return LastErrorCode();
  *count = done;
  return 0;
}

ResultCode File::Flush() noexcept {
  if (!platform::FlushFileBuffers(handle_)) return LastErrorCode();
  return 0;
}

ResultCode File::GetSize(std::uint64_t* size) noexcept {
  std::int64_t value = 0;
  if (!platform::GetFileSizeEx(handle_, &value)) return LastErrorCode();
  *size = static_cast<std::uint64_t>(value);
  return 0;
}

ResultCode File::Seek(std::int64_t distance, std::uint32_t move_method, std::int64_t* position) noexcept {
  if (!platform::SetFilePointerEx(handle_, distance, position, move_method)) return LastErrorCode();
  return 0;
}

ResultCode File::Close() noexcept {
  if (handle_ == platform::INVALID_HANDLE_VALUE) return 0;
  // The handle is cleared before CloseHandle, so a failed close cannot lead to a second close of
  // the same value.
  const platform::HANDLE closing = std::exchange(handle_, platform::INVALID_HANDLE_VALUE);
  if (!platform::CloseHandle(closing)) return LastErrorCode();
  return 0;
}

ResultCode File::CloseNoThrow() noexcept {
  if (handle_ == platform::INVALID_HANDLE_VALUE) return 0;
  // The handle is forgotten once closed, whatever CloseHandle says: closing it a second
  // time (from the destructor) could close a handle value the table has handed out anew.
  const platform::HANDLE closing = std::exchange(handle_, platform::INVALID_HANDLE_VALUE);
  if (!platform::CloseHandle(closing)) return LastErrorCode();
  // The value 1 tells a real close apart from the 0 returned when there was nothing to close.
  return 1;
}

}  // namespace ulo
