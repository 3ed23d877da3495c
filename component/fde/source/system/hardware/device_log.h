#pragma once
// The WMI sections of the hardware the pre-boot environment meets: TPM, keyboards, physical
// network adapters and USB controllers with the devices behind them. Each writes its header
// first; a connection or query failure ends the section there, a failure at one object skips
// that object. COM must be initialised on the calling thread.

#include "component/ulo/util/trace/itracer.h"
#include "system/com_initialization_guard.h"
#include "system/wide_text_stream.h"

namespace fde::system {

void LogTpmInfo(ulo::ITracer* tracer, const ComInitializationGuard& comGuard, WideTextStream& stream) noexcept;
void LogKeyboards(ulo::ITracer* tracer, WideTextStream& stream) noexcept;
void LogNetworkAdapters(ulo::ITracer* tracer, WideTextStream& stream) noexcept;
void LogUsbDevices(ulo::ITracer* tracer, const ComInitializationGuard& comGuard, WideTextStream& stream) noexcept;

}  // namespace fde::system
