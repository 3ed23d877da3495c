#pragma once
// The system-information block of the trace log: every section about the machine, gathered
// into one text between "===== BEGIN SYSTEM INFO =====" and "===== END SYSTEM INFO =====" and
// written as one trace record, so that only its first line carries the line prefix.

#include "component/ulo/util/trace/itracer.h"
#include "system/com_initialization_guard.h"

namespace fde::system {

// COM must be initialised on the calling thread; the guard is the proof and is not read.
// The sections' own trace lines are written while the block is gathered, so in the log they
// stand before it.
void LogSystemInformation(ulo::ITracer* tracer, const ComInitializationGuard& comGuard) noexcept;

}  // namespace fde::system
