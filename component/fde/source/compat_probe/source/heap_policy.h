#pragma once

// The C library's heap policy for this short-lived program: large blocks come from the heap
// and freed memory stays with the process. The deployment asks for the multi-megabyte map of
// a volume's clusters again and again; served by fresh pages each time, the kernel's work of
// mapping and zeroing them cost more than the requests themselves.
void KeepFreedHeapMemory() noexcept;
