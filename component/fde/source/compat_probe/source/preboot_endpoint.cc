/*
 * Adapts a run's endpoint subsystem into a PrebootEndpoint record. The record holds a copy of the
 * subsystem's dependencies, taken once, and a callback that reaches the disk's pre-boot customizer
 * through the same subsystem when UEFI handle logging is wanted.
 */
#include "compat_probe/source/preboot_endpoint.h"

#include "component/ulo/util/trace/operation.h"
#include "endpoint/customizer/preboot_customizer.h"
#include "endpoint/subsystem/endpoint_subsystem.h"

PrebootEndpoint MakePrebootEndpoint(const std::shared_ptr<fde::endpoint::IEndpointSubsystem>& endpoint) {
  PrebootEndpoint out;
  if (!endpoint) return out;
  out.dependencies = *endpoint->GetDependencies();
  // The lambda holds its own shared_ptr, so the subsystem stays alive as long as the callback
  // does.
  out.enableUefiHandleLogging = [endpoint](const std::shared_ptr<fde::drivers::IDisk>& disk,
                                           const fde::metadata::UnencryptedAreas& areas) -> ulo::ResultCode {
    ulo::trace::Operation op("`anonymous-namespace'::EnableUefiHandleLogging");
    std::shared_ptr<fde::endpoint::PrebootCustomizer> customizer;
    ULO_RETURN_IF_FAILED(op, endpoint->GetPrebootCustomizer(disk, areas, customizer))
        << "Could not get preboot customizer";
    ULO_RETURN_IF_FAILED(op, customizer->SetLogUefiHandles(true)) << "Could not enable UEFI handle logging";
    return op.Return(0);
  };
  return out;
}
