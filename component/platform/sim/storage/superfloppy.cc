#include "sim/storage/superfloppy.h"

#include "sim/storage/bytes.h"

namespace platform::sim::storage {
namespace {

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The BIOS parameter block's fixed fields, enough to tell a FAT boot sector from boot code.
bool LooksLikeFatBootSector(const std::vector<std::uint8_t>& sector, std::uint32_t sector_size) {
  if (sector.size() < 512) return false;
  const bool jump = (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
  return jump && Get16(&sector[11]) == sector_size && IsPowerOfTwo(sector[13]) && Get16(&sector[14]) != 0 &&
         sector[16] != 0 && (sector[21] == 0xF0 || sector[21] >= 0xF8);
}

}  // namespace

bool ReadSuperfloppy(const std::vector<std::uint8_t>& first_sector, std::uint32_t sector_size,
                     std::uint64_t disk_sectors, PartitionTable& table) {
  for (int i = 0; i < 4; ++i)
    if (first_sector.size() < 512 || first_sector[446 + 16 * i + 4] != 0) return false;
  if (!LooksLikeFatBootSector(first_sector, sector_size)) return false;
  PartitionRecord whole;
  whole.number = 1;
  whole.offset = 0;
  whole.length = disk_sectors * sector_size;
  // FAT32 keeps its FAT size in the extended block (16-bit field 0).
  whole.mbr_type = Get16(&first_sector[22]) == 0 ? 0x0C : 0x06;
  table.style = TableStyle::kMbr;
  table.slots = {whole};
  return true;
}

}  // namespace platform::sim::storage
