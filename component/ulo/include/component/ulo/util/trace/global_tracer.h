#pragma once
// The process-wide tracer: every trace statement that has no tracer of its own uses it.

#include "component/ulo/util/trace/itracer.h"

// Exported: the process's tracer, or null before start-up set one. No reference is added.
extern "C" __attribute__((visibility("default"))) ulo::ITracer* GetTracer() noexcept;

namespace ulo::test {

// Makes `tracer` the global tracer (a reference is added) and releases the one held
// before. Null clears it. Called at start-up, before other threads trace, and at shutdown.
void SetGlobalTracer(ITracer* tracer) noexcept;

}  // namespace ulo::test
