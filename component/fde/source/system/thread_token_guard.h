#pragma once
// The calling thread's own token, opened for adjusting privileges. A thread without a token
// is made to impersonate its process first, and keeps doing so while the guard holds the
// token, so that privilege changes stay on this thread.

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/handle.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "system/thread_impersonation_guard.h"

namespace fde::system {

class ThreadTokenGuard {
 public:
  explicit ThreadTokenGuard(ulo::ITracer* tracer) noexcept;
  ~ThreadTokenGuard();
  ThreadTokenGuard(const ThreadTokenGuard&) = delete;
  ThreadTokenGuard& operator=(const ThreadTokenGuard&) = delete;
  ThreadTokenGuard(ThreadTokenGuard&& other) noexcept;
  // Resets this guard (closing its token, reverting its impersonation), then takes over.
  ThreadTokenGuard& operator=(ThreadTokenGuard&& other) noexcept;

  ulo::ResultCode Initialize() noexcept;
  void Reset() noexcept;

  platform::HANDLE Token() const noexcept { return token_.get(); }
  bool IsImpersonating() const noexcept { return impersonation_.IsImpersonating(); }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  ThreadImpersonationGuard impersonation_;
  ulo::Handle token_;
};

}  // namespace fde::system
