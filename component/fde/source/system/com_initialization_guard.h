#pragma once
// COM on the calling thread for as long as the guard lives. Operations that need COM take
// the caller's guard by reference without reading it: holding one shows that COM is ready.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system {

class ComInitializationGuard {
 public:
  virtual ~ComInitializationGuard() = default;
};

class ComInitializationGuardImpl final : public ComInitializationGuard {
 public:
  explicit ComInitializationGuardImpl(ulo::ITracer* tracer) noexcept;
  // Uninitialises COM only when this guard's own Initialize began it.
  ~ComInitializationGuardImpl() override;
  ComInitializationGuardImpl(const ComInitializationGuardImpl&) = delete;
  ComInitializationGuardImpl& operator=(const ComInitializationGuardImpl&) = delete;

  // Multithreaded apartment. COM already initialised on the thread gives 0x80000067 and
  // leaves the count one higher: this guard will not uninitialise it.
  ulo::ResultCode Initialize() noexcept;

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  bool initialized_ = false;
};

using ComGuardPtr = std::unique_ptr<ComInitializationGuard>;

// On success the new guard replaces (and so destroys) the one `guard` held.
ulo::ResultCode InitializeCom(ulo::ITracer* tracer, ComGuardPtr& guard) noexcept;

}  // namespace fde::system
