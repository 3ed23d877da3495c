// Arbitrary bytes as the first sectors of a simulated disk, read as the machine reads a
// disk's partition table (MBR and EBR chain, GPT with its backup, superfloppy). A damaged
// table must read as RAW or as what it holds; crashes and sanitizer reports are findings.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/storage/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kSector = 512;
  const std::uint64_t sectors = size / kSector;
  const auto read = [&](std::uint64_t lba, std::uint32_t count, std::vector<std::uint8_t>& out) {
    if (lba >= sectors || count > sectors - lba) return false;
    out.assign(data + lba * kSector, data + (lba + count) * kSector);
    return true;
  };
  const auto table = platform::sim::storage::ReadPartitionTable(read, kSector, sectors);
  for (const auto& partition : table.UsedPartitions())
    (void)platform::sim::storage::IsVolumePartition(table, partition);
  return 0;
}
