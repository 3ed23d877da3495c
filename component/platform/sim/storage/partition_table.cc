/*
 * Decodes a disk's partition table from sectors fetched through a `SectorReader`.
 * `ReadPartitionTable` checks the MBR boot signature. If any primary entry has type `0xEE`, it
 * tries `ReadGpt` on the header at LBA 1 and then on the backup at the last sector, and returns an
 * empty RAW table when both fail. Otherwise it tries the superfloppy layout, records the four
 * primary slots and walks the chain of EBRs, numbering each usable partition in turn. `Crc32`
 * backs the GPT header and entry-array checks.
 */
#include "sim/storage/partition_table.h"

#include <set>

#include "sim/storage/bytes.h"
#include "sim/storage/superfloppy.h"

namespace platform::sim::storage {
namespace {

constexpr Guid16 kMicrosoftReserved = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                       0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
// Caps the EBR walk, so a very long chain stops after this many boot records.
constexpr std::size_t kMaxLogicalPartitions = 128;

bool IsExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool HasBootSignature(const std::vector<std::uint8_t>& sector) {
  return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

struct RawEntry {
  std::uint8_t boot;
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t count;
};

// A 16-byte MBR entry holds the boot flag at byte 0, the type at 4, the start sector at 8 and the
// sector count at 12. The CHS fields are not read.
RawEntry DecodeEntry(const std::uint8_t* p) {
  return RawEntry{p[0], p[4], Get32(p + 8), Get32(p + 12)};
}

// Decodes one GPT header at `lba`; false when it or its entry array fails a check.
bool ReadGpt(const SectorReader& read, std::uint32_t sector_size, std::uint64_t disk_sectors,
             std::uint64_t lba, PartitionTable& table) {
  std::vector<std::uint8_t> header;
  if (!read(lba, 1, header) || header.size() < 92) return false;
  if (std::string(header.begin(), header.begin() + 8) != "EFI PART") return false;
  const std::uint32_t header_size = Get32(&header[12]);
  if (header_size < 92 || header_size > sector_size) return false;
  // The CRC covers `header_size` bytes with its own field at offset 16 zeroed, so a copy is
  // patched and hashed rather than the header itself.
  std::vector<std::uint8_t> copy(header.begin(), header.begin() + header_size);
  Put32(&copy[16], 0);
  if (Crc32(copy.data(), copy.size()) != Get32(&header[16])) return false;
  // The header must name its own LBA, so a backup header found at LBA 1 (or a primary at the end)
  // is rejected.
  if (Get64(&header[24]) != lba) return false;
  const std::uint64_t first_usable = Get64(&header[40]);
  const std::uint64_t last_usable = Get64(&header[48]);
  const std::uint64_t entries_lba = Get64(&header[72]);
  const std::uint32_t entry_count = Get32(&header[80]);
  const std::uint32_t entry_size = Get32(&header[84]);
  if (entry_size < 128 || entry_size % 8 != 0 || entry_count == 0 || entry_count > 4096 ||
      first_usable > last_usable || last_usable >= disk_sectors)
    return false;
  const std::uint64_t bytes = std::uint64_t(entry_count) * entry_size;
  // Rounded up, e.g. 128 entries of 128 bytes is 16384 bytes, which is 32 sectors of 512 bytes.
  const std::uint32_t sectors = static_cast<std::uint32_t>((bytes + sector_size - 1) / sector_size);
  // The bound is written as a subtraction so that `entries_lba + sectors` cannot overflow.
  if (entries_lba >= disk_sectors || sectors > disk_sectors - entries_lba) return false;
  std::vector<std::uint8_t> entries;
  if (!read(entries_lba, sectors, entries) || entries.size() < bytes) return false;
  // The CRC covers exactly `bytes`, not the padding of the last sector read.
  if (Crc32(entries.data(), bytes) != Get32(&header[88])) return false;

  table.style = TableStyle::kGpt;
  std::copy(header.begin() + 56, header.begin() + 72, table.disk_guid.begin());
  table.first_usable = first_usable * sector_size;
  // Example: first 34 and last 2047 with 512-byte sectors gives (2047 - 34 + 1) * 512 = 1031168
  // bytes.
  table.usable_length = (last_usable - first_usable + 1) * sector_size;
  table.max_partitions = entry_count;
  table.slots.clear();
  // Numbers go only to kept entries, so skipped entries leave no gap: if only entries 0 and 2 are
  // kept, they get 1 and 2.
  std::uint32_t number = 0;
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    const std::uint8_t* e = &entries[std::size_t(i) * entry_size];
    PartitionRecord record;
    std::copy(e, e + 16, record.gpt_type.begin());
    if (record.gpt_type == Guid16{}) continue;
    std::copy(e + 16, e + 32, record.gpt_id.begin());
    const std::uint64_t first = Get64(e + 32);
    const std::uint64_t last = Get64(e + 40);
    if (last < first || last >= disk_sectors) continue;  // a damaged entry names no volume
    record.offset = first * sector_size;
    record.length = (last - first + 1) * sector_size;
    record.gpt_attributes = Get64(e + 48);
    // The name is read as UTF-16 units from byte 56, at most 36 of them, ending at the first zero
    // unit.
    for (int k = 0; k < 36; ++k) {
      const char16_t unit = Get16(e + 56 + 2 * k);
      if (unit == 0) break;
      record.gpt_name.push_back(unit);
    }
    record.number = ++number;
    table.slots.push_back(record);
  }
  return true;
}

// `hidden_sectors` keeps the entry's raw start, which is relative to its EBR for a logical
// partition, while `offset` uses `absolute_start`.
PartitionRecord MbrRecord(const RawEntry& entry, std::uint64_t absolute_start,
                          std::uint32_t sector_size) {
  PartitionRecord record;
  record.mbr_type = entry.type;
  record.active = entry.boot == 0x80;
  record.offset = absolute_start * sector_size;
  record.length = std::uint64_t(entry.count) * sector_size;
  record.hidden_sectors = entry.start;
  return record;
}

}  // namespace

// A table-driven, bit-reflected CRC with an all-ones start and a final inversion. The 256-entry
// table is built once, on the first call, through static initialisation.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::vector<PartitionRecord> PartitionTable::UsedPartitions() const {
  std::vector<PartitionRecord> used;
  for (const PartitionRecord& slot : slots)
    if (slot.IsUsed()) used.push_back(slot);
  return used;
}

std::uint32_t PartitionTable::Identity() const {
  // For GPT this is the first four on-disk bytes of the disk GUID read as a 32-bit value.
  return style == TableStyle::kGpt ? Get32(disk_guid.data()) : mbr_signature;
}

bool IsVolumePartition(const PartitionTable& table, const PartitionRecord& partition) {
  if (!partition.IsUsed() || partition.length == 0) return false;
  if (table.style == TableStyle::kGpt) return partition.gpt_type != kMicrosoftReserved;
  return partition.mbr_type != 0 && !IsExtended(partition.mbr_type) && partition.mbr_type != 0xEE;
}

PartitionTable ReadPartitionTable(const SectorReader& read, std::uint32_t sector_size,
                                  std::uint64_t disk_sectors) {
  PartitionTable table;
  std::vector<std::uint8_t> mbr;
  // An empty disk, a failed read or a missing signature returns the default table: style `kRaw`
  // with no slots.
  if (disk_sectors == 0 || !read(0, 1, mbr) || !HasBootSignature(mbr)) return table;

  RawEntry primary[4];
  for (int i = 0; i < 4; ++i) primary[i] = DecodeEntry(&mbr[446 + 16 * i]);
  for (const RawEntry& entry : primary) {
    // A single `0xEE` entry among the four switches to GPT, and the other MBR entries are then
    // ignored.
    if (entry.type == 0xEE) {
      if (ReadGpt(read, sector_size, disk_sectors, 1, table) ||
          ReadGpt(read, sector_size, disk_sectors, disk_sectors - 1, table))
        return table;
      return PartitionTable{};  // protective MBR without a sound GPT: RAW
    }
  }

  table.style = TableStyle::kMbr;
  table.mbr_signature = Get32(&mbr[440]);
  if (ReadSuperfloppy(mbr, sector_size, disk_sectors, table)) return table;
  std::uint32_t number = 0;
  std::uint64_t extended_start = 0;
  for (const RawEntry& entry : primary) {
    PartitionRecord record = MbrRecord(entry, entry.start, sector_size);
    // Example: start 2048 and count 4096 on a 6000-sector disk ends at 6144, past 6000, so the
    // slot keeps its type but gets no number.
    const bool in_disk = entry.count != 0 &&
                         std::uint64_t(entry.start) + entry.count <= disk_sectors;
    if (entry.type != 0 && in_disk) {
      if (IsExtended(entry.type)) {
        // Only the first in-disk extended entry starts the chain; later ones stay as unnumbered
        // slots.
        if (extended_start == 0) extended_start = entry.start;
      } else {
        record.number = ++number;
      }
    } else if (entry.type != 0) {
      record.mbr_type = entry.type;  // outside the disk: reported, never a volume
    }
    // Every primary entry yields a slot, used or not, so slots come in fours matching the table
    // layout.
    table.slots.push_back(record);
  }

  // Logical partitions: each EBR holds one partition (relative to the EBR) and a link to
  // the next EBR (relative to the extended partition's start).
  std::set<std::uint64_t> visited;
  std::uint64_t ebr = extended_start;
  // The walk stops at a zero link, at the cap, or when an EBR repeats because `insert` reports a
  // duplicate.
  while (ebr != 0 && visited.size() < kMaxLogicalPartitions && visited.insert(ebr).second) {
    std::vector<std::uint8_t> sector;
    if (ebr >= disk_sectors || !read(ebr, 1, sector) || !HasBootSignature(sector)) break;
    std::uint64_t next = 0;
    for (int i = 0; i < 4; ++i) {
      const RawEntry entry = DecodeEntry(&sector[446 + 16 * i]);
      PartitionRecord record;
      // Only slot 1 is followed as the link, relative to `extended_start`: an extended partition
      // at 10000 with a link start of 500 puts the next EBR at 10500. Slot 0 is relative to this
      // EBR.
      if (entry.type != 0 && IsExtended(entry.type) && i == 1) {
        record = MbrRecord(entry, extended_start + entry.start, sector_size);
        next = extended_start + entry.start;
      } else if (entry.type != 0 && i == 0) {
        record = MbrRecord(entry, ebr + entry.start, sector_size);
        if (entry.count != 0 && ebr + entry.start + entry.count <= disk_sectors)
          record.number = ++number;
      }
      // Slots 2 and 3 and empty entries push a default record, keeping four slots per EBR.
      table.slots.push_back(record);
    }
    ebr = next;
  }
  return table;
}

}  // namespace platform::sim::storage
