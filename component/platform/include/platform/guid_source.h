#pragma once
// New identifiers, as CoCreateGuid hands them out. A real machine draws them from the
// system's random source; a machine description may fix the sequence with a seed
// ("guids": {"seed": N}), so that names made from identifiers are known in advance.

#include "platform/com.h"
#include "platform/error.h"

namespace platform {

// S_OK and a version-4 identifier (variant bits 10); E_INVALIDARG for a null out pointer.
HResult CoCreateGuid(GUID* guid);

}  // namespace platform
