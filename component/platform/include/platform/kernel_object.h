#pragma once
// The inside of the handle table, for the parts of the seam (and of the simulated
// machine) that create their own kinds of kernel objects.

#include <cstdint>
#include <memory>

#include "platform/handle.h"

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;

  // Waitable objects answer these two under the process-wide wait lock (see sync.cc):
  // whether a wait by `thread_id` would be satisfied now, and taking that state (an
  // auto-reset event resets, a semaphore counts down, a mutex gets its owner).
  virtual bool IsWaitable() const noexcept { return false; }
  virtual bool IsSignalledFor(std::uint32_t /*thread_id*/) const noexcept { return false; }
  // Returns true when the wait took an abandoned mutex.
  virtual bool Acquire(std::uint32_t /*thread_id*/) noexcept { return false; }

  // Called when the last handle to the object is closed (not when other users, such as a
  // running thread, still keep the object alive).
  virtual void OnLastHandleClosed() noexcept {}
};

// Puts an object into the table and returns its new handle; null when the table is full.
HANDLE InsertObject(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for an unknown handle.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupObjectAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupObject(handle));
}

}  // namespace platform
