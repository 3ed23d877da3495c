#pragma once
// A disk without a partition table whose first sector is a FAT volume boot record (a
// "superfloppy", as USB sticks are often formatted). Windows lists it as an MBR disk with one
// partition that covers the whole disk from its first byte.

#include <cstdint>
#include <vector>

#include "sim/storage/partition_table.h"

namespace platform::sim::storage {

// When `first_sector` (with a boot signature and four empty partition slots) is a FAT boot
// sector, fills `table` with the single whole-disk partition and answers true.
bool ReadSuperfloppy(const std::vector<std::uint8_t>& first_sector, std::uint32_t sector_size,
                     std::uint64_t disk_sectors, PartitionTable& table);

}  // namespace platform::sim::storage
