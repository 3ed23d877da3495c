#pragma once
// Where the file operations of the seam ask the test hook of platform/file_fault.h.

#include "platform/error.h"
#include "platform/file_fault.h"

namespace platform::detail {

// The planned failure of this call, or ERROR_SUCCESS; `path` is the name the caller gave
// (null for calls on a handle). Costs one atomic load while no hook lives.
Win32Error InjectedFileFault(sim::FileOperation operation, const char16_t* path) noexcept;

}  // namespace platform::detail
