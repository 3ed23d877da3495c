#pragma once
// The "[Disks and volumes]" section: every disk with its properties and model, and the volumes
// on it with their file system, sizes and mount points.

#include "component/ulo/util/trace/itracer.h"
#include "system/com_initialization_guard.h"
#include "system/wide_text_stream.h"

namespace fde::system::storage {

void LogDisksAndVolumes(ulo::ITracer* tracer, const ComInitializationGuard& comGuard, WideTextStream& stream) noexcept;

}  // namespace fde::system::storage
