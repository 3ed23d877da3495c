#pragma once
// Enables one privilege on the calling thread's token for the lifetime of the guard, and
// disables it again only when this guard was the one that turned it on. A privilege that
// was already on (or that the token does not hold) is left as it was.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/security.h"
#include "system/thread_token_guard.h"

namespace fde::system::privileges {

class PrivilegeGuard {
 public:
  explicit PrivilegeGuard(ulo::ITracer* tracer) noexcept;
  ~PrivilegeGuard();
  PrivilegeGuard(const PrivilegeGuard&) = delete;
  PrivilegeGuard& operator=(const PrivilegeGuard&) = delete;
  PrivilegeGuard(PrivilegeGuard&& other) noexcept;
  PrivilegeGuard& operator=(PrivilegeGuard&& other) noexcept;

  ulo::ResultCode EnablePrivilege(const char16_t* privilegeName) noexcept;
  // Undoes what EnablePrivilege changed; failures are traced and ignored.
  void Reset() noexcept;
  bool IsEnabled() const noexcept { return enabled_; }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  ThreadTokenGuard tokenGuard_;
  bool enabled_ = false;
  platform::LUID privilege_{};
};

}  // namespace fde::system::privileges
