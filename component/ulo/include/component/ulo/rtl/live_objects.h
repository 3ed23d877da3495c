#pragma once
// Process-wide count of framework service objects alive. Every service object (allocator,
// tracer, locator, registry, provider chain, object table, module loader) counts itself
// from construction to destruction; the count helps spot leaked services in a debugger.

#include <cstdint>

namespace ulo {

std::int32_t LiveObjectCount() noexcept;
void IncrementLiveObjects() noexcept;
void DecrementLiveObjects() noexcept;

// A member that counts its owner as a live object for exactly its owner's lifetime.
class LiveObject {
 public:
  LiveObject() noexcept { IncrementLiveObjects(); }
  LiveObject(const LiveObject&) noexcept { IncrementLiveObjects(); }
  LiveObject& operator=(const LiveObject&) noexcept { return *this; }
  ~LiveObject() { DecrementLiveObjects(); }
};

}  // namespace ulo
