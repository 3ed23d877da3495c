#pragma once
// The original sector 0 that a deployment kept in the metadata, judged against the disk
// before it is written back: by the removal, and by the repair of a deployment cut short.

#include <cstdint>
#include <span>

#include "component/ulo/result/result_code.h"

namespace fde::endpoint {

// 0 when `stored` belongs to the disk whose sector 0 (one whole sector of the disk) now reads
// `sector0`: the same length, since the whole buffer is written back and anything past one
// sector would land on the sectors behind it (the primary GPT header on a GPT disk), and the
// disk's signature, partition table and boot signature (bytes 440-511) as sector 0 carries
// them. Otherwise 0xA0220004 with the reason traced: the disk is found by an id anyone can
// write into a tag, and another disk's partition table must never be put over this one's.
ulo::ResultCode CheckStoredSector0BelongsToDisk(std::span<const std::uint8_t> stored,
                                                std::span<const std::uint8_t> sector0) noexcept;

}  // namespace fde::endpoint
