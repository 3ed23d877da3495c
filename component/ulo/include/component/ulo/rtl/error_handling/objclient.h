#pragma once
// Client helpers over a service locator: register and remove services, get the tracer.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/service_locator.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"

namespace ulo {

namespace detail {
inline constexpr const char* kObjClientFile =
    "component\\ulo\\include\\component\\ulo\\rtl\\error_handling\\../objclient";
inline constexpr std::int32_t kGetServiceLine = 103;
inline constexpr std::int32_t kCreateInstanceLine = 220;
}  // namespace detail

// Registers `object` under `key` for the one interface `iid` in the locator's registry.
ResultCode RegisterService(IServiceLocator* locator, InterfaceId iid, std::uint32_t key,
                           IInterface* object) noexcept;

// Removes every entry of `key` from the locator's registry (1 when there was none).
ResultCode UnregisterService(IServiceLocator* locator, std::uint32_t key) noexcept;

// The locator's tracer; throws GetInterfaceException when it has none.
InterfaceRef<ITracer> GetTracerService(IServiceLocator* locator);

}  // namespace ulo
