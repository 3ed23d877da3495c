#pragma once
// Where a volume's data area begins, from its boot sector: the first data sector of a FAT
// volume, 0 for anything else.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "streams/sector_stream.h"

namespace fde::system::storage::helpers {

// Reads one sector at `firstSector`; `dataOffset` (sectors from the volume's start) is
// written only when that read succeeded.
ulo::ResultCode RecognizeFileSystemAndGetVolumeDataOffset(ulo::ITracer* tracer,
                                                          const fde::streams::ISectorStream& stream,
                                                          std::uint64_t firstSector,
                                                          std::uint64_t& dataOffset) noexcept;

// The decision on one boot sector's bytes (at least 64 of them): the data offset, or 0.
std::uint64_t FatDataOffsetFromBootSector(const std::uint8_t* sector, std::uint32_t size) noexcept;

}  // namespace fde::system::storage::helpers
