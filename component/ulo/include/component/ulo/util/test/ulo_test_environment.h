#pragma once
// The service environment of the process: created at start-up before anything traces,
// torn down at exit.
//
// Start: the service locator (allocator, tracer, registry, provider chain), the tracer
// taken from it with the trace configuration applied, then the module loader and the
// object table registered as services. Shutdown: the global tracer is cleared first, so
// nothing traces through a tracer whose environment is going, then the two services are
// removed, then the tracer and the locator are released.

#include "component/ulo/rtl/service_locator.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"

namespace ulo::test {

class TestEnvironment {
 public:
  // Throws CheckResultFailedException or CreateInstanceException (and what the tracer's
  // configuration throws) when a step fails.
  TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;
  ~TestEnvironment();

  IServiceLocator* locator() const noexcept { return locator_.get(); }
  ITracer* tracer() const noexcept { return tracer_.get(); }

 private:
  InterfaceRef<IServiceLocator> locator_;
  InterfaceRef<ITracer> tracer_;
};

}  // namespace ulo::test
