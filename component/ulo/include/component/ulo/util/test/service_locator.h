#pragma once
// The process's service locator: it owns the record allocator, the tracer, the service
// registry and the chain of further providers, and finds every service through them.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/allocator.h"
#include "component/ulo/rtl/service_locator.h"
#include "component/ulo/rtl/service_object.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"

namespace ulo::test {

class ServiceLocator final : public ServiceObject<IServiceLocator> {
 public:
  // An empty locator, one reference owned by the caller; Init gives it its parts.
  static ServiceLocator* Create();

  // In order: the allocator, the tracer, the allocator set into the tracer, the registry,
  // the provider chain. The first failure ends it with its code.
  ResultCode Init() noexcept;

  // The tracer (0x6ef3329b), allocator (0x9cca5603), registry (0x8e3f07a2) and chain
  // (0xd7afc705) answer for themselves whatever the key; any other id goes to the
  // registry, then to the chain.
  std::int32_t GetService(InterfaceId iid, std::uint32_t key, void** out) noexcept override;

 private:
  ServiceLocator() = default;
  // Releases the chain, the registry, the tracer and the allocator, in that order.
  ~ServiceLocator() override;

  InterfaceRef<IAllocator> allocator_;
  InterfaceRef<ITracer> tracer_;
  InterfaceRef<IServiceRegistry> registry_;
  InterfaceRef<IServiceProviderChain> chain_;
};

}  // namespace ulo::test
