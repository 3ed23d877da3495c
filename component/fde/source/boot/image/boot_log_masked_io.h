#pragma once
// Sector I/O of the boot log area: masked on the disk, plain in memory. A buffer is masked
// just before it is written and unmasked right after, and unmasked right after it is read.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "streams/sector_stream.h"

namespace fde::boot {

ulo::ResultCode ReadBootLogSector(const streams::ISectorStream& stream, std::uint64_t sector,
                                  streams::IAlignedBuffer& buffer, bool masked) noexcept;
ulo::ResultCode WriteBootLogSector(streams::ISectorStream& stream, std::uint64_t sector,
                                   streams::IAlignedBuffer& buffer, bool masked) noexcept;

}  // namespace fde::boot
