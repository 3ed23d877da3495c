#pragma once

// The C library's heap policy for this short-lived program: large blocks come from the heap
// and freed memory stays with the process. The deployment asks for the multi-megabyte map of
// a volume's clusters again and again; served by fresh pages each time, the kernel's work of
// mapping and zeroing them cost more than the requests themselves.
// No Windows call stands for it: it is the host process's own setting, which the program's
// entry makes before anything else, so it lives behind the seam with the other host facts.
namespace platform {

void KeepFreedHeapMemory() noexcept;

}  // namespace platform
