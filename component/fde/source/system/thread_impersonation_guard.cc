/*
 * Wraps self-impersonation of the current thread in a movable guard. `Impersonate` sets the flag
 * only after `ImpersonateSelf` succeeds, and `Reset` calls `RevertToSelf` only while that flag is
 * set. A move hands the flag to the target and clears it in the source, so exactly one guard
 * reverts.
 */
#include "system/thread_impersonation_guard.h"

#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "platform/security.h"

namespace fde::system {

ThreadImpersonationGuard::ThreadImpersonationGuard(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

// `Reset` runs before the tracer is released so the revert can still be traced.
ThreadImpersonationGuard::~ThreadImpersonationGuard() {
  Reset();
  tracer_.reset();
}

ThreadImpersonationGuard::ThreadImpersonationGuard(ThreadImpersonationGuard&& other) noexcept
    : tracer_(std::move(other.tracer_)), impersonating_(std::exchange(other.impersonating_, false)) {}

ThreadImpersonationGuard& ThreadImpersonationGuard::operator=(ThreadImpersonationGuard&& other) noexcept {
  if (this != &other) {
    Reset();
    tracer_ = std::move(other.tracer_);
    impersonating_ = std::exchange(other.impersonating_, false);
  }
  return *this;
}

ulo::ResultCode ThreadImpersonationGuard::Impersonate() noexcept {
  const ulo::trace::Function fn("fde::system::ThreadImpersonationGuard::Impersonate", tracer_);
  fn.Note() << "Performing impersonation as current process";
  // On failure the macro returns before the flag is set, so the destructor will not revert.
  ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::ImpersonateSelf(platform::SecurityImpersonation))
      << "ImpersonateSelf failed";
  impersonating_ = true;
  return 0;
}

void ThreadImpersonationGuard::Reset() noexcept {
  if (!impersonating_) return;
  const ulo::trace::Function fn("fde::system::ThreadImpersonationGuard::Reset", tracer_);
  fn.Note() << "Reverting impersonation";
  if (!platform::RevertToSelf()) {
    fn.ResultNote(ulo::trace::Win32(platform::GetLastError())) << "RevertToSelf failed";
  }
  // Cleared even when `RevertToSelf` failed, so the revert is never retried.
  impersonating_ = false;
}

}  // namespace fde::system
