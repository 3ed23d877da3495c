#pragma once
// What the pre-boot programs do to a boot log at boot time, for tests and for the simulated
// machine's booter: append text to the ring.
//
//   fde::boot::AppendToBootLog(*logStream, "FDE_COMPATIBILITY_CHECK BEGIN\r\n");
//
// The writer's contract, which this system's reader relies on: unmask the header, write the
// text bytes into the ring sectors (read-modify-write, whole sectors, masked), add the count
// to writePosition, write the header back masked with everything else as found. It never
// moves readPosition. Text longer than the ring simply wraps over its own beginning.

#include <cstdint>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "streams/sector_stream.h"

namespace fde::boot {

// 0x8000005A when the header is not a boot log header, 0x8000005C for an area without a
// ring, 0x80000077 when writePosition would pass 2^64; stream failures unchanged.
ulo::ResultCode AppendToBootLog(streams::ISectorStream& logStream, std::string_view text, bool masked = true) noexcept;

}  // namespace fde::boot
