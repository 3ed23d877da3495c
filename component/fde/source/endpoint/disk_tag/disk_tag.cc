/*
 * Validates, serializes and parses the 52-byte disk tag and its 28-byte metafile location.
 * BuildDiskTag checks the location and disk id, assembles the tag in a local and copies it out
 * only when complete. DiskTag keeps the raw bytes and decodes the id and location on every call,
 * so IsValid re-parses the location and repeats BuildDiskTag's checks, plus the magic. Serialize
 * and Parse mirror each other over little-endian fields: three 8-byte offsets, then a 4-byte size.
 */
#include "endpoint/disk_tag/disk_tag.h"

#include <algorithm>
#include <cstring>

#include "endpoint/common/extent.h"
#include "endpoint/common/little_endian.h"

namespace fde::mbr {
namespace {

constexpr std::uint64_t kSectorSize = 512;

// Writes the lowest byte first. For example, 0x100000 with width 8 gives 00 00 10 00 00 00 00 00.
// With width 4, only the low 32 bits are written.
void WriteLe(std::uint8_t* p, std::uint64_t value, int width) noexcept {
  for (int i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Half-open byte ranges overlap; a touching pair does not.
bool Overlap(const Extent& a, const Extent& b) noexcept {
  // Example: [1 MiB, 2 MiB) and [2 MiB, 3 MiB) give 1 MiB < 3 MiB true but 2 MiB < 2 MiB false, so
  // they do not overlap.
  return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

}  // namespace

bool MetafileLocation::IsValid() const noexcept {
  // Zero is rejected by its own test, because 0 % 512 would pass the multiple-of-512 test.
  if (size == 0 || size % kSectorSize != 0) return false;
  for (const std::uint64_t offset : offsets)
    if (offset == 0 || offset % kSectorSize != 0) return false;
  // Each replica must also pass the extent's own check before any overlap is tested.
  Extent extents[3];
  for (int i = 0; i < 3; ++i) {
    extents[i] = Extent{offsets[i], size};
    if (!extents[i].IsValid()) return false;
  }
  // These three comparisons cover every pair of the three replicas.
  return !Overlap(extents[0], extents[1]) && !Overlap(extents[0], extents[2]) &&
         !Overlap(extents[1], extents[2]);
}

std::array<std::uint8_t, MetafileLocation::kSize> MetafileLocation::Serialize() const noexcept {
  std::array<std::uint8_t, kSize> bytes{};
  for (int i = 0; i < 3; ++i) WriteLe(bytes.data() + 8 * i, offsets[i], 8);
  WriteLe(bytes.data() + 24, size, 4);
  return bytes;
}

MetafileLocation MetafileLocation::Parse(const std::uint8_t* bytes) noexcept {
  MetafileLocation location;
  // Reads the same positions Serialize writes: offsets at bytes 0, 8 and 16, size at byte 24.
  for (int i = 0; i < 3; ++i) location.offsets[i] = le::Read64(bytes + 8 * i);
  location.size = le::Read32(bytes + 24);
  return location;
}

DiskTag DiskTag::FromBytes(const std::uint8_t* bytes) noexcept {
  DiskTag tag;
  // Copies exactly kSize bytes with no check, so the caller must supply all 52.
  std::memcpy(tag.bytes_.data(), bytes, kSize);
  return tag;
}

bool DiskTag::IsValid() const noexcept {
  // Only the first 8 bytes are compared against the magic.
  if (!std::equal(kDiskTagMagic.begin(), kDiskTagMagic.end(), bytes_.begin())) return false;
  const DiskId id = GetDiskId();
  // A tag whose 16 id bytes are all zero is invalid. So is a default-constructed tag, before its
  // location is even looked at.
  if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) return false;
  return GetMetafileLocation().IsValid();
}

DiskId DiskTag::GetDiskId() const noexcept {
  DiskId id;
  std::memcpy(id.data(), bytes_.data() + kDiskIdOffset, id.size());
  return id;
}

MetafileLocation DiskTag::GetMetafileLocation() const noexcept {
  return MetafileLocation::Parse(bytes_.data() + kLocationOffset);
}

ulo::ResultCode BuildDiskTag(const DiskId& disk_id, const MetafileLocation& location, DiskTag* tag) noexcept {
  // Both checks come before the output is touched, so a refusal leaves *tag exactly as it was.
  if (!location.IsValid()) return ulo::result::kInvalidArgument;
  if (std::all_of(disk_id.begin(), disk_id.end(), [](std::uint8_t b) { return b == 0; }))
    return ulo::result::kInvalidArgument;
  DiskTag built;
  // Magic at 0, location at 24, id at 8. Together they cover all 52 bytes of the zeroed local tag.
  std::copy(kDiskTagMagic.begin(), kDiskTagMagic.end(), built.bytes().begin());
  const auto serialized = location.Serialize();
  std::copy(serialized.begin(), serialized.end(), built.bytes().begin() + DiskTag::kLocationOffset);
  std::copy(disk_id.begin(), disk_id.end(), built.bytes().begin() + DiskTag::kDiskIdOffset);
  *tag = built;
  return 0;
}

}  // namespace fde::mbr
