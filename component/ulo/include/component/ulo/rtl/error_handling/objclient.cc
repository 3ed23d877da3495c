/*
 * Fetches the registry or the tracer from a service locator through GetService and wraps the
 * returned pointer with InterfaceRef::Adopt. The register helpers report failure as a result code,
 * while the tracer getter throws.
 */
#include "component/ulo/rtl/error_handling/objclient.h"

#include "component/ulo/exception/exception.h"

namespace ulo {
namespace {

ResultCode GetRegistry(IServiceLocator* locator, InterfaceRef<IServiceRegistry>& registry) noexcept {
  void* out = nullptr;
  const ResultCode rc = locator->GetService(IServiceRegistry::kInterfaceId, 0, &out);
  // A failing code is passed on unchanged and registry is left untouched; any non-negative code,
  // including 1, is returned by GetRegistry.
  if (rc < 0) return rc;
  registry = InterfaceRef<IServiceRegistry>::Adopt(static_cast<IServiceRegistry*>(out));
  return rc;
}

}  // namespace

ResultCode RegisterService(IServiceLocator* locator, InterfaceId iid, std::uint32_t key,
                           IInterface* object) noexcept {
  InterfaceRef<IServiceRegistry> registry;
  if (const ResultCode rc = GetRegistry(locator, registry); rc < 0) return rc;
  // Register takes a list of interface ids; this one-entry array registers the object under iid
  // alone.
  const InterfaceId ids[] = {iid};
  return registry->Register(key, ids, object);
}

ResultCode UnregisterService(IServiceLocator* locator, std::uint32_t key) noexcept {
  InterfaceRef<IServiceRegistry> registry;
  if (const ResultCode rc = GetRegistry(locator, registry); rc < 0) return rc;
  return registry->Unregister(key);
}

InterfaceRef<ITracer> GetTracerService(IServiceLocator* locator) {
  void* out = nullptr;
  const ResultCode rc = locator->GetService(ITracer::kInterfaceId, 0, &out);
  if (rc < 0) {
    throw GetInterfaceException(ITracer::kInterfaceId, 0, rc, detail::kObjClientFile,
                                detail::kGetServiceLine);
  }
  return InterfaceRef<ITracer>::Adopt(static_cast<ITracer*>(out));
}

}  // namespace ulo
