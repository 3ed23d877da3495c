#pragma once
// The byte capacity of a boot log area's data ring.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "streams/sector_stream.h"

namespace fde::boot::boot_log_private {

// K = (sectors - 1) x sector size. 0x8000005C for an empty area (no line), a ring that does
// not fit 32 bits, a ring of 0 bytes ("Boot log has zero capacity"), or sectors too small
// for the header's fields and line end.
ulo::ResultCode CalculateCapacity(const streams::ISectorStream& stream, std::uint32_t* capacity) noexcept;

}  // namespace fde::boot::boot_log_private
