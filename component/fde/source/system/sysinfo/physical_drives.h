#pragma once
// Disk identity from WMI: the model of one disk (Win32_DiskDrive) and the "[Physical drives]"
// section (MSFT_PhysicalDisk of the storage-management provider, Windows 8 and later).
// COM must be initialised on the calling thread.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "system/com_initialization_guard.h"
#include "system/wide_text_stream.h"

namespace fde::system::storage {

// `model` is left as it was on failure; a drive that WMI lists twice or not at all fails.
ulo::ResultCode GetDiskModel(ulo::ITracer* tracer, const ulo::types::wstring_t& diskName,
                             ulo::types::wstring_t& model) noexcept;

void LogPhysicalDrives(ulo::ITracer* tracer, const ComInitializationGuard& comGuard, WideTextStream& stream) noexcept;

}  // namespace fde::system::storage
