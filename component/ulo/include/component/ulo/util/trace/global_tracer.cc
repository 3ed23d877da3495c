/*
 * Holds the process-wide tracer in one atomic pointer: GetTracer loads it without adding a
 * reference, and SetGlobalTracer swaps in a referenced tracer and releases the previous one.
 */
#include "component/ulo/util/trace/global_tracer.h"

#include <atomic>

namespace {

std::atomic<ulo::ITracer*> g_tracer{nullptr};

}  // namespace

extern "C" ulo::ITracer* GetTracer() noexcept { return g_tracer.load(std::memory_order_acquire); }

namespace ulo::test {

void SetGlobalTracer(ITracer* tracer) noexcept {
  // The reference is taken before the exchange, so the stored tracer is already owned when another
  // thread can load it.
  if (tracer != nullptr) tracer->AddRef();
  ITracer* previous = g_tracer.exchange(tracer, std::memory_order_acq_rel);
  if (previous != nullptr) previous->Release();
}

}  // namespace ulo::test
