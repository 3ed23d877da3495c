#pragma once
// The boot disk as the cleanup looks at it when the deployment cannot be opened through the
// drivers: found by the system's own means, and judged by its sector 0 alone.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::endpoint {

// The name and number of the disk the system volume lives on.
ulo::ResultCode BootDiskNumber(ulo::ITracer* tracer, ulo::types::wstring_t& name, std::uint32_t& number);
// The same for a step that goes on without it: a failure is noted on `op` ("Could not locate
// the boot disk") and gives false.
bool LocateBootDisk(const ulo::trace::Operation& op, ulo::types::wstring_t& name, std::uint32_t& number);

// Whether the boot disk's sector 0 is a valid encryption MBR whose tag carries the
// pre-check's disk id. A sector that cannot be read is a failure, not an answer.
ulo::ResultCode BootDiskCarriesPrecheckTest(bool& carries);

}  // namespace fde::endpoint
