#pragma once

#include "platform/com.h"

namespace fde::audit {

// Copies a GUID with Data1, Data2 and Data3 byte-reversed and Data4 unchanged. Applied to a
// GUID in its native form it gives the big-endian stored form (whose bytes read in the order
// of the GUID's text), and applied to the stored form it gives the native form back.
void SwapGuidByteOrder(platform::GUID& destination, const platform::GUID& source) noexcept;

}  // namespace fde::audit
