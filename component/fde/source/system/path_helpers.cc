/*
 * Looks up a file through the system search path with WOW64 file-system redirection turned off for
 * the lookup, and expands environment-variable references, both returning ulo result codes and
 * tracing failures. Wow64FsRedirectionGuard records in disabled_ whether its disable call
 * succeeded, so its destructor reverts redirection only in that case, using the state saved by
 * that call. GetFullPathByFileName holds one guard for the whole search.
 */
#include "system/path_helpers.h"

#include <string>

#include "component/ulo/util/trace/operation.h"
#include "platform/environment.h"
#include "platform/path_resolver.h"
#include "platform/shell.h"
#include "platform/system_info.h"
#include "component/ulo/util/trace/exception_result.h"

namespace fde::system {

Wow64FsRedirectionGuard::Wow64FsRedirectionGuard(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

Wow64FsRedirectionGuard::~Wow64FsRedirectionGuard() {
  if (disabled_) {
    const ulo::trace::Function fn("fde::system::Wow64FsRedirectionGuard::~Wow64FsRedirectionGuard", tracer_);
    // Runs only when DisableRedirection succeeded; a revert failure is traced but cannot be
    // reported from a destructor.
    if (!platform::Wow64RevertWow64FsRedirection(savedState_)) {
      fn.Failed(ulo::trace::Win32(platform::GetLastError())) << "Wow64RevertWow64FsRedirection failed";
    }
  }
  tracer_.reset();
}

ulo::ResultCode Wow64FsRedirectionGuard::DisableRedirection() noexcept {
  const ulo::trace::Function fn("fde::system::Wow64FsRedirectionGuard::DisableRedirection", tracer_);
  ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::Wow64DisableWow64FsRedirection(&savedState_))
      << "Wow64DisableWow64FsRedirection failed";
  // Set only after success, so a failed disable leaves the destructor with nothing to revert.
  disabled_ = true;
  return 0;
}

ulo::ResultCode GetFullPathByFileName(ulo::ITracer* tracer, const char16_t* fileName,
                                      ulo::types::wstring_t& fullPath) noexcept {
  ulo::trace::Operation op("fde::system::GetFullPathByFileName", tracer);
  try {
    // Declared inside the try so redirection is restored on every exit path, including a thrown
    // exception.
    Wow64FsRedirectionGuard redirection(op.tracer());
    ULO_RETURN_IF_FAILED(op, redirection.DisableRedirection()) << "Could not disable Wow64 redirection";
    char16_t buffer[platform::MAX_PATH] = {};
    const std::uint32_t length =
        platform::SearchPathW(nullptr, fileName, nullptr, platform::MAX_PATH, buffer, nullptr);
    ULO_FAIL_IF(op, length == 0, ulo::trace::Win32(platform::GetLastError())) << "SearchPathW failed";
    // When the buffer is too small, SearchPathW returns the size it needs including the
    // terminator, so with MAX_PATH 260 a 300-unit path returns 301. A successful call returns the
    // length without the terminator, which is always below MAX_PATH.
    ULO_FAIL_IF(op, length >= platform::MAX_PATH, ulo::result::kUnexpected) << "Path is longer than MAX_PATH";
    fullPath = ulo::types::wstring_t(buffer, length);
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode ExpandEnvironmentStringsHelper(ulo::ITracer* tracer, const char16_t* source,
                                               ulo::types::wstring_t& expanded) noexcept {
  const ulo::trace::Function fn("fde::system::ExpandEnvironmentStringsHelper", tracer);
  try {
    // With a zero-size buffer the call returns the required size in units, including the
    // terminating zero.
    const std::uint32_t size = platform::ExpandEnvironmentStringsW(source, nullptr, 0);
    ULO_FAIL_IF(fn, size == 0, ulo::trace::Win32(platform::GetLastError()))
        << "ExpandEnvironmentStringsW failed (get size)";
    std::u16string buffer(size, u'\0');
    const std::uint32_t written = platform::ExpandEnvironmentStringsW(source, buffer.data(), size);
    ULO_FAIL_IF(fn, written == 0, ulo::trace::Win32(platform::GetLastError()))
        << "ExpandEnvironmentStringsW failed (expand)";
    // The environment grew between the two calls: the text did not fit and was not written.
    ULO_FAIL_IF(fn, written > size, ulo::trace::Win32(platform::ERROR_INSUFFICIENT_BUFFER))
        << "ExpandEnvironmentStringsW failed (expand)";
    // Built from c_str, so the text ends at the first zero unit and the terminator is dropped.
    expanded = ulo::types::wstring_t(buffer.c_str());
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

}  // namespace fde::system
