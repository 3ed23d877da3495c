#pragma once
// Makes the calling thread impersonate its own process for as long as the guard says so.
// Tokens and impersonation are per thread: the guard must be reset on the thread that made it.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system {

class ThreadImpersonationGuard {
 public:
  explicit ThreadImpersonationGuard(ulo::ITracer* tracer) noexcept;
  ~ThreadImpersonationGuard();
  ThreadImpersonationGuard(const ThreadImpersonationGuard&) = delete;
  ThreadImpersonationGuard& operator=(const ThreadImpersonationGuard&) = delete;
  ThreadImpersonationGuard(ThreadImpersonationGuard&& other) noexcept;
  ThreadImpersonationGuard& operator=(ThreadImpersonationGuard&& other) noexcept;

  ulo::ResultCode Impersonate() noexcept;
  // Stops impersonating when this guard began it; failures are traced and ignored.
  void Reset() noexcept;
  bool IsImpersonating() const noexcept { return impersonating_; }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  bool impersonating_ = false;
};

}  // namespace fde::system
