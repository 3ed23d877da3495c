/*
 * Decodes optional description fields that change what a volume or disk reports to Windows-facing
 * queries, and builds two of those reports. The decoders fill a VolumeSpec or DiskSpec and return
 * "" or a message that starts with the field path, and the Is*OverrideField predicates name the
 * keys they read. VolumeDiskExtents writes the overridden or partition extents in the IOCTL output
 * layout. WindowsLayoutSlots shows or hides an MBR extended partition as the disk's spec asks.
 */
#include "sim/storage/volume_overrides.h"

#include <cstring>
#include <set>

#include "platform/error.h"
#include "sim/storage/bytes.h"
#include "sim/storage/storage.h"

namespace platform::sim::storage {
namespace {

constexpr std::size_t kMaxVolumeExtents = 64;
constexpr std::uint32_t kMaxDriveType = 6;  // DRIVE_RAMDISK

// Any key besides disk, offset and length is rejected before any value is read, and all three are
// required.
std::string DecodeExtent(const Description& node, const std::string& field, VolumeExtentSpec& extent) {
  static const std::set<std::string> known = {"disk", "offset", "length"};
  for (const auto& [key, child] : node)
    if (!known.count(key)) return field + "." + key + ": unknown field";
  std::uint64_t value = 0;
  auto disk = node.get_child_optional("disk");
  if (!disk) return field + ".disk: missing";
  if (auto e = ReadDescriptionUint(*disk, field + ".disk", 0xFFFFFFFFu, value); !e.empty()) return e;
  extent.disk = static_cast<std::uint32_t>(value);
  auto offset = node.get_child_optional("offset");
  auto length = node.get_child_optional("length");
  if (!offset) return field + ".offset: missing";
  if (!length) return field + ".length: missing";
  // Offset is read first because it bounds length, so offset + length never wraps: with offset
  // 2^64 - 512, length may be at most 511.
  if (auto e = ReadDescriptionUint(*offset, field + ".offset", ~std::uint64_t{0}, extent.offset); !e.empty()) return e;
  if (auto e = ReadDescriptionUint(*length, field + ".length", ~std::uint64_t{0} - extent.offset, extent.length);
      !e.empty())
    return e;
  return {};
}

}  // namespace

bool IsVolumeOverrideField(const std::string& key) {
  return key == "file_system" || key == "retrieval_pointer_base" || key == "virtual" || key == "extents";
}

bool IsDiskOverrideField(const std::string& key) { return key == "drive_type" || key == "windows_extended_partition"; }

// Each field is optional. A failure returns at once, so fields decoded before it stay written into
// volume while later ones are untouched.
std::string DecodeVolumeOverrides(const Description& node, const std::string& field, VolumeSpec& volume) {
  if (auto name = node.get_child_optional("file_system")) {
    const std::string text = name->data();
    if (!name->empty() || text.size() > 32) return field + ".file_system: expected a name of at most 32 characters";
    for (unsigned char c : text)
      if (c < 0x20 || c > 0x7E) return field + ".file_system: only printable ASCII is allowed";
    volume.file_system = text;
  }
  if (auto base = node.get_child_optional("retrieval_pointer_base"))
    if (auto e = ReadDescriptionBool(*base, field + ".retrieval_pointer_base", volume.retrieval_pointer_base); !e.empty())
      return e;
  if (auto device = node.get_child_optional("virtual"))
    if (auto e = ReadDescriptionBool(*device, field + ".virtual", volume.virtual_device); !e.empty()) return e;
  // Array elements are children with empty keys. A scalar value or a keyed child is rejected,
  // while an empty value with no children gives an empty list.
  if (auto extents = node.get_child_optional("extents")) {
    if (!extents->data().empty() && extents->empty()) return field + ".extents: expected an array";
    std::vector<VolumeExtentSpec> list;
    for (const auto& [key, child] : *extents) {
      const std::string where = field + ".extents[" + std::to_string(list.size()) + "]";
      if (!key.empty()) return field + ".extents: expected an array";
      if (list.size() == kMaxVolumeExtents) return field + ".extents: at most 64 extents";
      VolumeExtentSpec extent;
      if (auto e = DecodeExtent(child, where, extent); !e.empty()) return e;
      list.push_back(extent);
    }
    // The list is built apart and moved in only when every element decodes, so a bad element
    // leaves the earlier volume.extents in place.
    volume.extents = std::move(list);
  }
  return {};
}

std::string DecodeDiskOverrides(const Description& node, const std::string& field, DiskSpec& disk) {
  if (auto type = node.get_child_optional("drive_type")) {
    std::uint64_t value = 0;
    if (auto e = ReadDescriptionUint(*type, field + ".drive_type", kMaxDriveType, value); !e.empty()) return e;
    disk.drive_type = static_cast<std::uint32_t>(value);
  }
  if (auto extended = node.get_child_optional("windows_extended_partition")) {
    bool value = false;
    if (auto e = ReadDescriptionBool(*extended, field + ".windows_extended_partition", value); !e.empty()) return e;
    // Assigning marks the override as given; WindowsLayoutSlots leaves the layout alone when it
    // was not.
    disk.windows_extended_partition = value;
  }
  return {};
}

Win32Error VolumeDiskExtents(const Volume& volume, std::uint8_t* out, std::uint32_t out_size,
                             std::uint32_t& returned) {
  std::vector<VolumeExtentSpec> extents;
  if (volume.overrides.extents) {
    extents = *volume.overrides.extents;
  } else {
    extents.push_back({volume.disk->number, volume.partition.offset, volume.partition.length});
  }
  // A buffer must hold the 8-byte header plus one 24-byte entry; below that nothing is written and
  // returned is left unchanged.
  if (out == nullptr || out_size < 32) return ERROR_INSUFFICIENT_BUFFER;
  // Three extents need 8 + 72 = 80 bytes. An empty list still needs 32, since the first entry is
  // cleared and reported.
  const std::size_t needed = 8 + 24 * (extents.empty() ? 1 : extents.size());
  std::memset(out, 0, 32);
  Put32(out, static_cast<std::uint32_t>(extents.size()));
  // As Windows: a buffer too small for every extent gets the count and ERROR_MORE_DATA.
  if (out_size < needed) {
    // Only the header counts as returned: three extents with out_size 40 give count 3 and returned
    // 8.
    returned = 8;
    return ERROR_MORE_DATA;
  }
  for (std::size_t i = 0; i < extents.size(); ++i) {
    // Each entry has the disk number in bytes 0-3, zeros in 4-7, the offset at byte 8 and the
    // length at byte 16.
    std::uint8_t* entry = out + 8 + 24 * i;
    std::memset(entry, 0, 24);
    Put32(entry, extents[i].disk);
    Put64(entry + 8, extents[i].offset);
    Put64(entry + 16, extents[i].length);
  }
  returned = static_cast<std::uint32_t>(needed);
  return ERROR_SUCCESS;
}

std::vector<PartitionRecord> WindowsLayoutSlots(const Disk& disk) {
  std::vector<PartitionRecord> slots = disk.table.slots;
  if (disk.table.style != TableStyle::kMbr || !disk.spec.windows_extended_partition) return slots;
  auto isExtended = [](const PartitionRecord& record) { return record.mbr_type == 0x05 || record.mbr_type == 0x0F; };
  bool present = false;
  for (const PartitionRecord& record : slots) present = present || isExtended(record);
  // If the override asks for an extended partition and none is present, a container is appended.
  // If it asks for none, every extended record's type is cleared to 0. If it asks for one and one
  // is present, the copy is returned unchanged.
  if (*disk.spec.windows_extended_partition && !present) {
    // A container record of its own, as Windows lists one (no partition number).
    PartitionRecord container;
    container.mbr_type = 0x05;
    slots.push_back(container);
  } else if (!*disk.spec.windows_extended_partition) {
    for (PartitionRecord& record : slots)
      if (isExtended(record)) record.mbr_type = 0;
  }
  return slots;
}

}  // namespace platform::sim::storage
