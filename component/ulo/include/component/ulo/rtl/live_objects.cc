/*
 * Holds the live-object count in one atomic that the three functions read, raise and lower without
 * a lock.
 */
#include "component/ulo/rtl/live_objects.h"

#include <atomic>

namespace ulo {
namespace {

std::atomic<std::int32_t> g_live_objects{0};

}  // namespace

std::int32_t LiveObjectCount() noexcept { return g_live_objects.load(); }
void IncrementLiveObjects() noexcept { g_live_objects.fetch_add(1); }
void DecrementLiveObjects() noexcept { g_live_objects.fetch_sub(1); }

}  // namespace ulo
