#pragma once
// The partition table of a disk image (MBR with its extended chain, or GPT with CRC
// checks and the backup header as fallback), decoded field by field.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::sim::storage {

using Guid16 = std::array<std::uint8_t, 16>;  // GUID in on-disk (mixed-endian) byte order

enum class TableStyle : std::uint32_t { kMbr = 0, kGpt = 1, kRaw = 2 };

struct PartitionRecord {
  std::uint32_t number = 0;  // Windows partition number; 0 for unused and link slots
  std::uint64_t offset = 0;  // bytes
  std::uint64_t length = 0;
  // MBR
  std::uint8_t mbr_type = 0;
  bool active = false;
  std::uint32_t hidden_sectors = 0;
  // GPT
  Guid16 gpt_type{};
  Guid16 gpt_id{};
  std::uint64_t gpt_attributes = 0;
  std::u16string gpt_name;  // up to 36 units

  bool IsUsed() const { return number != 0; }
};

struct PartitionTable {
  TableStyle style = TableStyle::kRaw;
  std::uint32_t mbr_signature = 0;
  Guid16 disk_guid{};
  std::uint64_t first_usable = 0;  // bytes (GPT)
  std::uint64_t usable_length = 0;
  std::uint32_t max_partitions = 0;
  // For MBR: four slots per table (the primary table, then each EBR), unused slots kept;
  // for GPT: the used entries in entry order.
  std::vector<PartitionRecord> slots;

  std::vector<PartitionRecord> UsedPartitions() const;
  // The first 32 bits of the disk's identity: the MBR signature or the GPT disk GUID's Data1.
  std::uint32_t Identity() const;
};

// Reads `count` sectors at `lba` into `out`; false when the read fails or leaves the disk.
using SectorReader =
    std::function<bool(std::uint64_t lba, std::uint32_t count, std::vector<std::uint8_t>& out)>;

// A damaged table is no error: the disk then reads as RAW (no partitions).
PartitionTable ReadPartitionTable(const SectorReader& read, std::uint32_t sector_size,
                                  std::uint64_t disk_sectors);

// Whether a partition holds a volume (not empty, extended, protective or Microsoft reserved).
bool IsVolumePartition(const PartitionTable& table, const PartitionRecord& partition);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

}  // namespace platform::sim::storage
