/*
 * Implements a service locator that owns four parts: an allocator, a tracer, a service registry
 * and a provider chain. Init creates them in that order, hands the allocator to the tracer, and
 * stops at the first failure, keeping whatever parts were already made. GetService answers the
 * four part interfaces directly and sends any other request on to the registry and then to the
 * chain.
 */
#include "component/ulo/util/test/service_locator.h"

#include "component/ulo/result/current_exception.h"
#include "component/ulo/rtl/malloc_allocator.h"
#include "component/ulo/rtl/query_interface_cast.h"
#include "component/ulo/rtl/service_provider_chain.h"
#include "component/ulo/rtl/service_registry.h"
#include "component/ulo/util/test/tracer.h"

namespace ulo::test {
namespace {

// Asks `part` for `iid`; a part that is missing offers nothing.
template <class Part>
std::int32_t AskPart(const InterfaceRef<Part>& part, InterfaceId iid, void** out) noexcept {
  if (!part) {
    *out = nullptr;
    return kRefusalInterfaceNotSupported;
  }
  return part->QueryInterface(iid, out);
}

}  // namespace

ServiceLocator* ServiceLocator::Create() { return new ServiceLocator(); }

// The parts are released in the reverse of the order Init creates them, so the allocator goes
// last.
ServiceLocator::~ServiceLocator() {
  chain_.reset();
  registry_.reset();
  tracer_.reset();
  allocator_.reset();
}

ResultCode ServiceLocator::Init() noexcept {
  try {
    // Adopt takes over the reference Create returns without adding another, as with each part
    // below.
    allocator_ = InterfaceRef<IAllocator>::Adopt(MallocAllocator::Create());

    ITracer* tracer = nullptr;
    if (const ResultCode rc = Tracer::Create(&tracer); rc < 0) return rc;
    tracer_ = InterfaceRef<ITracer>::Adopt(tracer);

    const InterfaceRef<ITracerConfig> config = query_interface_cast<ITracerConfig>(tracer_);
    if (const ResultCode rc = config->SetAllocator(allocator_.get()); rc < 0) return rc;

    IServiceRegistry* registry = nullptr;
    if (const ResultCode rc = ServiceRegistry::Create(&registry); rc < 0) return rc;
    registry_ = InterfaceRef<IServiceRegistry>::Adopt(registry);

    IServiceProviderChain* chain = nullptr;
    if (const ResultCode rc = ServiceProviderChain::Create(&chain); rc < 0) return rc;
    chain_ = InterfaceRef<IServiceProviderChain>::Adopt(chain);
    return 0;
  } catch (...) {
    // Any exception becomes a result code, so Init keeps its noexcept promise; parts already
    // created stay held until the destructor releases them.
    return ResultFromCurrentException(nullptr, nullptr);
  }
}

std::int32_t ServiceLocator::GetService(InterfaceId iid, std::uint32_t key, void** out) noexcept {
  switch (iid) {
    case ITracer::kInterfaceId: return AskPart(tracer_, iid, out);
    case IAllocator::kInterfaceId: return AskPart(allocator_, iid, out);
    case IServiceRegistry::kInterfaceId: return AskPart(registry_, iid, out);
    case IServiceProviderChain::kInterfaceId: return AskPart(chain_, iid, out);
    default: break;
  }
  // Only parts that also expose IServiceLocator are asked; a missing part, or one whose
  // QueryInterface fails, is skipped.
  for (IInterface* part : {static_cast<IInterface*>(registry_.get()), static_cast<IInterface*>(chain_.get())}) {
    if (part == nullptr) continue;
    void* lookup = nullptr;
    if (part->QueryInterface(IServiceLocator::kInterfaceId, &lookup) < 0) continue;
    // Adopting the reference QueryInterface handed out means it is released at the end of each
    // pass.
    const auto locator = InterfaceRef<IServiceLocator>::Adopt(static_cast<IServiceLocator*>(lookup));
    const std::int32_t rc = locator->GetService(iid, key, out);
    // A not-supported refusal moves on to the next part; any other result, success or failure,
    // ends the search. If the registry refuses and the chain returns 0, 0 is returned.
    if (rc != kRefusalInterfaceNotSupported) return rc;
  }
  *out = nullptr;
  return kRefusalInterfaceNotSupported;
}

}  // namespace ulo::test
